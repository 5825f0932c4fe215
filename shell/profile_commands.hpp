// The commands of the profile list and of the keychain passwords: each reads its arguments in order,
// stopping at the first that fails, and runs its operation.
#pragma once

#include "shell/command_layer.hpp"

namespace velmora::shell {

CommandResult list_profiles_command(Shell& app, const Invoke& request);
CommandResult save_profile_command(Shell& app, const Invoke& request);
CommandResult delete_profile_command(Shell& app, const Invoke& request);
CommandResult save_password_command(Shell& app, const Invoke& request);
CommandResult load_password_command(Shell& app, const Invoke& request);
CommandResult forget_password_command(Shell& app, const Invoke& request);
CommandResult save_gateway_password_command(Shell& app, const Invoke& request);
CommandResult load_gateway_password_command(Shell& app, const Invoke& request);
CommandResult forget_gateway_password_command(Shell& app, const Invoke& request);

}  // namespace velmora::shell
