// The desktop shell: native windows that host the page, named commands from the page with one reply each,
// events to the pages that listen for them, the custom scheme that serves the embedded page, the shell's own page commands
// checked per window, main-thread posting, the run-event callback and the deep-link hand-over.
//
// Two implementations stand behind this interface: the GTK + WebKitGTK one the application uses
// (gtk_shell.cpp) and a headless one for tests (headless_shell.cpp); both take the table of the shell's own
// page commands from page_commands.hpp. Code outside platform/ includes only this header, managed_state.hpp
// and json_text.hpp; its tests take testing/test_shell.hpp for an application handle.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "platform/shell/managed_state.hpp"

namespace velmora::platform::shell {

using Json = nlohmann::json;

// ---------------------------------------------------------------------------------------------------------
// The context handed to the shell when the application is built.

struct WindowSettings {
    std::string label;
    std::string url;  // relative to the app origin ("index.html", "/?vnc=...")
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool center = false;
    bool resizable = true;
};

// One capability: window label patterns ("*" matches any run of characters) and the shell's own page
// commands those windows may call. A shell command outside every matching capability is refused.
struct Capability {
    std::vector<std::string> window_patterns;
    std::vector<std::string> allowed_commands;
};

// The embedded page as the shell sees it: get decodes anew on every call (none for a missing path or an
// undecodable stream), list names every path, hashes gives the script-source hashes for an HTML page.
struct AssetProvider {
    std::function<std::optional<std::string>(std::string_view path)> get;
    std::function<std::vector<std::string>()> list;
    std::function<std::vector<std::string>(std::string_view html_path)> hashes;
};

struct ShellContext {
    std::string product_name;
    std::string version;
    std::string identifier;  // application id, "com.quarnel.velmora"
    std::vector<WindowSettings> windows;  // created when the event loop is ready
    std::string security_policy;         // Content-Security-Policy for HTML responses
    std::vector<std::string> deep_link_schemes;
    std::vector<Capability> capabilities;
    // Label patterns of the windows where a dead key before a key that composes nothing types its accent and
    // then that key (gtk_dead_keys.hpp); elsewhere GTK's input method keeps its own way.
    std::vector<std::string> dead_key_windows;
    AssetProvider assets;
    std::vector<std::uint8_t> default_window_icon_rgba;  // 32 x 32 RGBA
    int default_window_icon_size = 32;
    std::string package_name;             // "velmorardp"
    std::vector<std::string> icon_files;  // the bundle's icon files, relative to shell/
    std::string frontend_dist;            // where the page build writes its output ("../dist")
    std::string dev_url;                  // the development server of development builds
};

// The custom scheme the page is served from; the page's origin is "velmora-app://localhost".
inline constexpr std::string_view kAppScheme = "velmora-app";
inline constexpr std::string_view kAppOrigin = "velmora-app://localhost";

// The shell's own page commands, by the names the page's bridge uses. The capability table of the
// configuration decides which of them each window may call.
namespace page_commands {
inline constexpr std::string_view kEventListen = "event.listen";
inline constexpr std::string_view kEventUnlisten = "event.unlisten";
inline constexpr std::string_view kEventEmit = "event.emit";
inline constexpr std::string_view kWindowList = "window.list";
inline constexpr std::string_view kWindowFocus = "window.focus";
inline constexpr std::string_view kWindowClose = "window.close";  // closes the calling window
inline constexpr std::string_view kWindowMinimize = "window.minimize";
inline constexpr std::string_view kWindowHide = "window.hide";
inline constexpr std::string_view kWindowShow = "window.show";
inline constexpr std::string_view kWindowSetTitle = "window.set_title";
inline constexpr std::string_view kWindowSetSize = "window.set_size";
inline constexpr std::string_view kWebviewCreate = "webview.create";
inline constexpr std::string_view kDialogOpen = "dialog.open";  // folder picker
inline constexpr std::string_view kDialogAsk = "dialog.ask";    // yes/no question
inline constexpr std::string_view kDialogMessage = "dialog.message";
inline constexpr std::string_view kAppName = "app.name";
inline constexpr std::string_view kAppVersion = "app.version";
// The desktop's primary selection (what was last selected, pasted with the middle button) as text.
inline constexpr std::string_view kClipboardReadPrimary = "clipboard.read_primary";
}  // namespace page_commands

// True when `label` matches `pattern`, where "*" matches any run of characters (the empty run included).
bool label_matches(std::string_view pattern, std::string_view label);

// True when the shell's own page command `command` may be called from the window `label`.
bool command_allowed(const std::vector<Capability>& capabilities, std::string_view label,
                     std::string_view command);

// ---------------------------------------------------------------------------------------------------------
// Requests from the page.

// The reply channel of one request: exactly one of resolve or reject takes effect; later calls are ignored.
// Safe to use from any thread (the shell posts the delivery to the main thread).
class ReplyChannel {
public:
    virtual ~ReplyChannel() = default;
    virtual void resolve(const Json& value) = 0;
    virtual void reject(const std::string& error_text) = 0;
};

struct Invoke {
    std::string command;  // compared byte for byte
    Json args = Json::object();
    std::string window_label;       // the calling window
    bool webview_is_window = true;  // false when the calling page shares its window with another page
    std::shared_ptr<ReplyChannel> reply;
};

enum class RunEvent { Ready, Reopen, ExitRequested, Exit, Other };

// The application handle: what commands, the setup step and the run-event callback reach.
// Methods marked "main thread" must be called there; the others are safe from any thread.
class Shell {
public:
    virtual ~Shell() = default;

    virtual ManagedState& state() = 0;

    // Sends `payload` (serialised compactly) under `event` to every page that listens for it, in emit
    // order. Called from a thread other than the main thread, it first waits while one of those pages has
    // too much on its way (events it has not yet taken in), so a fast producer goes at the pages' pace.
    virtual tl::expected<void, std::string> emit(const std::string& event, const Json& payload) = 0;

    // Sends `payload_json`, compact JSON written by the caller, unchanged under `event`, as emit does: for
    // payloads whose key order matters, or that are cheaper written than built as a value.
    virtual tl::expected<void, std::string> emit_text(const std::string& event, std::string payload_json) {
        Json payload = Json::parse(payload_json, nullptr, false);
        if (payload.is_discarded()) return tl::unexpected("the payload of " + event + " is not JSON");
        return emit(event, payload);
    }

    // Sends `payload_json` under `event` to the page of the window `page` alone, when it listens for it. An
    // emitter off the main thread waits only while that page has too much on its way: output meant for
    // one window is never held back by another.
    virtual tl::expected<void, std::string> emit_text_to(const std::string& page, const std::string& event,
                                                         std::string payload_json) = 0;

    // Runs `task` later on the main thread. Fails when the loop is gone.
    virtual tl::expected<void, std::string> post_to_main(std::function<void()> task) = 0;

    // main thread: windows by label.
    virtual bool has_window(std::string_view label) = 0;
    virtual std::vector<std::string> window_labels() = 0;
    virtual tl::expected<void, std::string> show_window(std::string_view label) = 0;
    virtual tl::expected<void, std::string> unminimize_window(std::string_view label) = 0;
    virtual tl::expected<void, std::string> focus_window(std::string_view label) = 0;
    virtual tl::expected<void, std::string> close_window(std::string_view label) = 0;
    // The native window's miniaturise and is-miniaturised; fails when the window has no native window.
    virtual tl::expected<void, std::string> miniaturize_window(std::string_view label) = 0;
    virtual tl::expected<bool, std::string> is_window_miniaturized(std::string_view label) = 0;

    // main thread: the whole application.
    virtual void hide_application() = 0;
    virtual void unhide_application_without_activating() = 0;

    // Deep-link hand-over: `listener` gets every URL batch handed to the running application as a JSON
    // array text; launch_urls are the URLs the application was started with (none when there were none).
    virtual void listen_open_urls(std::function<void(const std::string& payload)> listener) = 0;
    virtual tl::expected<std::optional<std::vector<std::string>>, std::string> launch_urls() = 0;
};

// What the program hands the shell builder.
struct ShellSetup {
    std::vector<std::string> plugins;  // "dialog", "deep-link"
    std::shared_ptr<ManagedState> state = std::make_shared<ManagedState>();  // filled before the build
    ShellContext context;
    // Takes the request over and returns true for a known command; false lets the shell reject the call
    // with its not-found text.
    std::function<bool(Shell& app, Invoke request)> invoke_handler;
    std::function<void(Shell& app)> setup;  // once, on the main thread, after the windows exist
    std::function<void(Shell& app, RunEvent event)> on_run_event;
};

// A built application: run() hands the calling (main) thread to the event loop until the last window has
// closed and returns the process's exit status.
class ShellApp {
public:
    virtual ~ShellApp() = default;
    virtual int run() = 0;
};

// Builds the application from the setup; fails with the shell's description of the error. The plug-ins
// (the dialog plug-in and the deep-link plug-in) are named in `plugins` in the order they were registered.
using ShellBuilder =
    std::function<tl::expected<std::unique_ptr<ShellApp>, std::string>(ShellSetup setup)>;

// The shell's own texts, shared by both implementations.
std::string command_not_found_text(std::string_view command);
std::string command_refused_text(std::string_view command, std::string_view window_label);

}  // namespace velmora::platform::shell
