// The RDP command: reads the profile argument and connects it.
#pragma once

#include "shell/command_layer.hpp"

namespace velmora::shell {

// Replies null once the session was started or brought to the front, else the error text.
CommandResult connect_profile_command(Shell& app, const Invoke& request);

}  // namespace velmora::shell
