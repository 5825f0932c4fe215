// The shell's own page commands (events, windows, web views, dialogs, application facts), one table for
// both shells: the lookup by name, the plug-in that offers a command, the permission check by the calling
// window's label, the argument readers and the replies. A shell supplies only what each command does to
// its windows, through PageEffects.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "platform/shell/shell.hpp"

namespace velmora::platform::shell {

// What a question or message dialog shows; `kind` is the page's word for its look ("warning", "error",
// "info", or empty), which each shell maps to its own.
struct DialogText {
    std::string message;
    std::string title;
    std::string kind;
};

// The effects of the page commands of one calling page, on the main thread. A failed effect's text is the
// page's error.
class PageEffects {
  public:
    virtual ~PageEffects() = default;

    virtual const ShellContext& context() const = 0;
    virtual bool has_plugin(std::string_view name) const = 0;
    virtual const std::string& caller_label() const = 0;

    // The calling page starts or stops listening to `event`.
    virtual void listen(const std::string& event) = 0;
    virtual void unlisten(const std::string& event) = 0;
    // `payload_json` (compact JSON) under `event` to the pages.
    virtual void emit(const std::string& event, std::string payload_json) = 0;

    virtual std::vector<std::string> window_labels() = 0;
    virtual tl::expected<void, std::string> focus_window(std::string_view label) = 0;
    // A new window on the page's own origin; fails when the label is taken.
    virtual tl::expected<void, std::string> create_window(const WindowSettings& settings) = 0;

    // The calling window. close is answered before it runs: the page may be gone once it has.
    virtual void close_caller() = 0;
    virtual tl::expected<void, std::string> minimize_caller() = 0;
    virtual tl::expected<void, std::string> hide_caller() = 0;
    virtual tl::expected<void, std::string> show_caller() = 0;
    virtual tl::expected<void, std::string> set_caller_title(const std::string& title) = 0;
    virtual tl::expected<void, std::string> set_caller_size(int width, int height) = 0;

    // The dialog plug-in's dialogs over the calling window; each answers later through `done`.
    virtual void pick_folder(const std::string& title,
                             std::function<void(std::optional<std::string>)> done) = 0;
    virtual void ask(const DialogText& text, std::function<void(bool yes)> done) = 0;
    virtual void message(const DialogText& text, std::function<void()> done) = 0;

    // The desktop's primary selection as text (none when it holds no text), or the shell's reason why it
    // has none to give; answers later through `done`, never by waiting on the main thread.
    using PrimaryText = tl::expected<std::optional<std::string>, std::string>;
    virtual void read_primary(std::function<void(PrimaryText)> done) = 0;
};

// Window sizes the page may ask for, in logical pixels.
inline constexpr int kMinWindowSize = 1;
inline constexpr int kMaxWindowSize = 100000;

// Answers exactly once through `reply`: a command the shell does not offer (or whose plug-in is not
// registered) with the not-found text, one the calling window may not call with the refusal text, an
// argument that is missing or unreadable with the invalid-argument text, else the command's result.
void run_page_command(PageEffects& effects, const std::string& command, const Json& args,
                      std::shared_ptr<ReplyChannel> reply);

}  // namespace velmora::platform::shell
