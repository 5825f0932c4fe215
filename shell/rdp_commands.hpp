// The RDP command: reads the profile argument and connects it.
#pragma once

#include "shell/command_layer.hpp"

namespace velmora::shell {

// Replies null once the session was started or brought to the front, else the error text. The checks, the
// registry and the asking for the passwords happen here, in the command's turn, so that a keychain command
// asked after the connect comes after its password reads. The launch itself runs on a thread of its own and
// replies from there: it waits for those reads (which may wait for the person at an unlock prompt) and for
// the client's first 600 ms.
void connect_profile_command(Shell& app, Invoke request);

}  // namespace velmora::shell
