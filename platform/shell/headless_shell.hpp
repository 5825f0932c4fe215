// A shell without a display: windows are labels with a little state, pages are whoever delivers requests
// on their behalf. Tests and the headless host drive it; an observer sees everything the shell does to the
// outside (events, window actions, windows created and closed), so a browser bridge can sit on top of it.
//
// Threads: deliver_* and quit may be called from any thread; they post to the main thread, the thread that
// called ShellApp::run(). Observers and reply functions are called on the main thread, except that a
// command that replies later calls its reply function on the thread that finishes it (a worker of the
// asynchronous runtime, a terminal session's input).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/shell/event_delivery.hpp"
#include "platform/shell/once_reply.hpp"
#include "platform/shell/shell.hpp"

namespace velmora::platform::shell {

class HeadlessObserver {
public:
    virtual ~HeadlessObserver() = default;
    // Every event the application emits, with its payload as the JSON text a page receives, whether or not
    // a page listens for it; by default handed on parsed to on_event.
    virtual void on_event_text(const std::string& event, const std::string& payload_json) {
        on_event(event, Json::parse(payload_json, nullptr, false));
    }
    virtual void on_event(const std::string& /*event*/, const Json& /*payload*/) {}
    // One event for the page of window `label`, which listens for it, under its delivery number. Whoever
    // carries it to the page reports, through HeadlessShell::deliver_event_taken, when the page has taken
    // it in; until then it counts against the page's bound.
    virtual void on_page_event(const std::string& /*label*/, std::uint64_t /*sequence*/,
                               const std::string& /*event*/, const std::string& /*payload_json*/) {}
    // "minimize", "unminimize", "show", "focus", "hide", "unhide" or "close", done to window `label`.
    // Hiding or un-hiding the application reports one action per window, in window order.
    virtual void on_shell_action(std::string_view /*action*/, std::string_view /*label*/) {}
    virtual void on_window_created(const WindowSettings& /*window*/) {}
    virtual void on_window_closed(std::string_view /*label*/) {}
};

// How the headless shell answers a read of the primary selection: it has no desktop to ask.
inline constexpr std::string_view kNoPrimarySelectionText =
    "the primary selection is not available in this shell";

// Called once with the reply of a request: `ok` with the value, or not `ok` with the error text as a JSON
// string (a request whose handler dropped it unanswered gets the dropped text).
using ReplyFn = ReplySink;

class HeadlessPageEffects;

class HeadlessShell final : public Shell {
  public:
    HeadlessShell(ShellSetup setup, std::optional<std::vector<std::string>> launch_urls,
                  EventDelivery::Bounds bounds = {});
    ~HeadlessShell() override;

    // --- the outside world, from any thread ---

    // An application command from the page in window `label`; `shares_window` makes the calling webview
    // one that shares its window with another page.
    void deliver_invoke(std::string label, bool shares_window, std::string command, Json args, ReplyFn reply);
    // One of the shell's own page commands from the page in window `label`, read and checked by the table
    // the GTK shell uses (page_commands.hpp), so it refuses what the application refuses.
    void deliver_page_command(std::string label, std::string command, Json args, ReplyFn reply);
    // An open-URL event with `payload` (a JSON array text of URLs) as the desktop would hand it over.
    void deliver_open_urls(std::string payload);
    // The re-open request (the application launched again without a URL).
    void deliver_reopen();
    // Closes a window as its own close control would.
    void deliver_close_window(std::string label);
    // Marks a window as one that cannot be miniaturised: miniaturising it has no effect.
    void deliver_set_miniaturisable(std::string label, bool miniaturisable);
    // The page of window `label` has taken in the event delivered under `sequence`, or it could not be
    // delivered.
    void deliver_event_taken(const std::string& label, std::uint64_t sequence);
    // The page of window `label` has gone (or shows a new document): its listeners go with it.
    void deliver_page_gone(const std::string& label);
    // Ends the event loop once every task posted so far (and every task those post) has run.
    void quit();

    // Which pages listen, and what each has on the way (any thread).
    const EventDelivery& events() const { return *delivery_; }

    // Set before run(); called on the main thread.
    void add_observer(std::shared_ptr<HeadlessObserver> observer);
    // Answers of the two dialogs the page may open, given the page's arguments; without them the folder
    // picker is cancelled (null) and the question answered no (false). The dialogs exist only with the
    // dialog plug-in.
    std::function<Json(const std::string& label, const Json& args)> answer_folder_picker;
    std::function<Json(const std::string& label, const Json& args)> answer_question;

    const ShellContext& context() const { return setup_.context; }

    // The event loop: creates the configured windows, runs the setup step, delivers the ready event and
    // then runs posted tasks until quit() or until the last window has closed. Returns the exit status.
    int run_loop();

    // --- Shell ---
    ManagedState& state() override { return *setup_.state; }
    tl::expected<void, std::string> emit(const std::string& event, const Json& payload) override;
    tl::expected<void, std::string> emit_text(const std::string& event, std::string payload_json) override;
    tl::expected<void, std::string> emit_text_to(const std::string& page, const std::string& event,
                                                 std::string payload_json) override;
    tl::expected<void, std::string> post_to_main(std::function<void()> task) override;
    bool has_window(std::string_view label) override;
    std::vector<std::string> window_labels() override;
    tl::expected<void, std::string> show_window(std::string_view label) override;
    tl::expected<void, std::string> unminimize_window(std::string_view label) override;
    tl::expected<void, std::string> focus_window(std::string_view label) override;
    tl::expected<void, std::string> close_window(std::string_view label) override;
    tl::expected<void, std::string> miniaturize_window(std::string_view label) override;
    tl::expected<bool, std::string> is_window_miniaturized(std::string_view label) override;
    void hide_application() override;
    void unhide_application_without_activating() override;
    void listen_open_urls(std::function<void(const std::string& payload)> listener) override;
    tl::expected<std::optional<std::vector<std::string>>, std::string> launch_urls() override;

private:
    struct Window {
        WindowSettings settings;
        bool visible = true;
        bool minimized = false;
        bool miniaturisable = true;
    };

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    Window* find(std::string_view label);
    // Applies `change` to the window `label` and reports `action` when `change` says it took effect; fails
    // when there is no such window.
    template <typename Change>
    tl::expected<void, std::string> act(std::string_view label, std::string_view action, Change change);
    void notify_action(std::string_view action, std::string_view label);
    tl::expected<void, std::string> create_window(WindowSettings settings);
    void remove_window(std::string_view label);
    void run_invoke(std::string label, bool shares_window, std::string command, Json args, ReplyFn reply);
    bool has_plugin(std::string_view name) const;
    friend class HeadlessPageEffects;
    tl::expected<void, std::string> post_deliveries(const std::string& event, std::string payload_json,
                                                    std::vector<EventDelivery::Delivery> deliveries);
    void deliver_event(const std::string& event, const std::string& payload_json,
                       const std::vector<EventDelivery::Delivery>& deliveries);

    ShellSetup setup_;
    std::optional<std::vector<std::string>> launch_urls_;
    std::vector<std::shared_ptr<HeadlessObserver>> observers_;
    std::vector<Window> windows_;  // creation order; main thread only
    std::function<void(const std::string&)> open_url_listener_;
    std::shared_ptr<EventDelivery> delivery_;

    std::thread::id main_thread_;
    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    bool ended_ = false;
    bool quit_ = false;
};

// The ShellBuilder of the headless shell. `on_built` gets the shell after a successful build and before
// its loop runs, so a host can start feeding it from another thread; `launch_urls` are the URLs the
// application was "started with".
ShellBuilder headless_shell_builder(std::function<void(HeadlessShell&)> on_built,
                                    std::optional<std::vector<std::string>> launch_urls = std::nullopt);

}  // namespace velmora::platform::shell
