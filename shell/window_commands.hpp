// The shell's own three commands: the pending deep-link id and the two minimise commands.
#pragma once

#include <optional>
#include <string>

#include "shell/command_layer.hpp"
#include "shell/pending_link.hpp"

namespace velmora::shell {

// Takes the id out of the slot, leaving it empty.
std::optional<std::string> take_pending_link(PendingLink& pending);
// Puts `id` into the slot, replacing whatever is there.
void store_pending_link(PendingLink& pending, std::string id);

// Posted to the main thread: miniaturise the window; when it does not end up miniaturised, hide the whole
// application. A window without a native window is left alone.
void minimize_window_task(Shell& app, const std::string& window_label);
// Posted to the main thread: miniaturise the window and nothing else.
void minimize_terminal_window_task(Shell& app, const std::string& window_label);

// The commands as the table runs them; each replies null once its task is posted.
CommandResult take_pending_link_command(Shell& app, const Invoke& request);
CommandResult minimize_window_command(Shell& app, const Invoke& request);
CommandResult minimize_terminal_window_command(Shell& app, const Invoke& request);

}  // namespace velmora::shell
