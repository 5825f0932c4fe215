#include "shell/window_commands.hpp"

#include <mutex>

namespace velmora::shell {

std::optional<std::string> take_pending_link(PendingLink& pending) {
    std::lock_guard lock(pending.mutex);
    std::optional<std::string> id = std::move(pending.id);
    pending.id.reset();
    return id;
}

void store_pending_link(PendingLink& pending, std::string id) {
    std::lock_guard lock(pending.mutex);
    pending.id = std::move(id);
}

void minimize_window_task(Shell& app, const std::string& window_label) {
    if (!app.miniaturize_window(window_label)) return;
    auto miniaturized = app.is_window_miniaturized(window_label);
    // A window that refuses to miniaturise is still to get out of the way: hide the application instead.
    if (miniaturized && *miniaturized) return;
    app.hide_application();
}

void minimize_terminal_window_task(Shell& app, const std::string& window_label) {
    (void)app.miniaturize_window(window_label);
}

CommandResult take_pending_link_command(Shell& app, const Invoke&) {
    auto id = take_pending_link(app.state().get<PendingLink>());
    return id ? Json(*id) : Json(nullptr);
}

CommandResult minimize_window_command(Shell& app, const Invoke& request) {
    // The handle the task owns is the label; the reply goes out before the task runs.
    (void)app.post_to_main([&app, label = request.window_label] { minimize_window_task(app, label); });
    return Json(nullptr);
}

CommandResult minimize_terminal_window_command(Shell& app, const Invoke& request) {
    auto window = calling_webview_window(request);
    if (!window) return tl::unexpected(window.error());
    (void)app.post_to_main([&app, label = *window] { minimize_terminal_window_task(app, label); });
    return Json(nullptr);
}

}  // namespace velmora::shell
