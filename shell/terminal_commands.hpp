// The terminal commands: each reads its arguments in order, the first that fails being the reply, and runs
// its terminal-session operation. Each replies null on success.
#pragma once

#include "shell/command_layer.hpp"

namespace velmora::shell {

CommandResult start_ssh_session_command(Shell& app, const Invoke& request);
// Answers once the bytes are written, or at once with an argument's or a missing session's error.
void write_ssh_session_command(Shell& app, Invoke request);
CommandResult resize_ssh_session_command(Shell& app, const Invoke& request);
CommandResult stop_ssh_session_command(Shell& app, const Invoke& request);
CommandResult close_terminal_session_command(Shell& app, const Invoke& request);

}  // namespace velmora::shell
