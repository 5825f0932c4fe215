// The VNC session command: its argument and the start of the bridge.
#pragma once

#include "shell/command_layer.hpp"

namespace velmora::shell {

// Asynchronous: the table's dispatcher runs it on a worker of the asynchronous runtime. Replies with the
// object that carries `websocketUrl`.
CommandResult start_vnc_session_command(Shell& app, const Invoke& request);

}  // namespace velmora::shell
