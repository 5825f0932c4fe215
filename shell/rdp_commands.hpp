// The RDP command: reads the profile argument and connects it.
#pragma once

#include "shell/command_layer.hpp"

namespace velmora::shell {

// Replies null once the session was started or brought to the front, else the error text. The connect
// runs on a thread of its own and replies from there: the launch waits for the keychain's passwords
// (which may wait for the person at an unlock prompt) and for the client's first 600 ms.
void connect_profile_command(Shell& app, Invoke request);

}  // namespace velmora::shell
