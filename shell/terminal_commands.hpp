// The terminal commands: each reads its arguments in order, the first that fails being the reply, and runs
// its terminal-session operation. Each replies null on success.
#pragma once

#include "shell/command_layer.hpp"

namespace velmora::shell {

CommandResult start_ssh_session_command(Shell& app, const Invoke& request);
CommandResult write_ssh_session_command(Shell& app, const Invoke& request);
CommandResult resize_ssh_session_command(Shell& app, const Invoke& request);
CommandResult stop_ssh_session_command(Shell& app, const Invoke& request);
CommandResult close_terminal_session_command(Shell& app, const Invoke& request);

}  // namespace velmora::shell
