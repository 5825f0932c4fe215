// The commands of the profile list and of the keychain passwords: each reads its arguments in order,
// stopping at the first that fails, and runs its operation. The commands that reach the keychain
// (the six password commands and delete_profile) reply later, from the keychain thread, once their
// keychain calls have ended; they are answered in the order they were asked.
#pragma once

#include "shell/command_layer.hpp"

namespace velmora::shell {

CommandResult list_profiles_command(Shell& app, const Invoke& request);
CommandResult save_profile_command(Shell& app, const Invoke& request);
void delete_profile_command(Shell& app, Invoke request);
void save_password_command(Shell& app, Invoke request);
void load_password_command(Shell& app, Invoke request);
void forget_password_command(Shell& app, Invoke request);
void save_gateway_password_command(Shell& app, Invoke request);
void load_gateway_password_command(Shell& app, Invoke request);
void forget_gateway_password_command(Shell& app, Invoke request);

}  // namespace velmora::shell
