// The command argument that carries a profile ("profile"), read for the command layer.
#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "profiles/remote_profile.hpp"
#include "shell/command_layer.hpp"

namespace velmora::shell {

// The profile under `key` of the request's arguments. A missing key or a value that does not read as a
// profile fails with the shell's invalid-argument text (the missing-key sentence, or the JSON reader's
// message).
tl::expected<profiles::RemoteProfile, std::string> read_profile_command_arg(const Invoke& request,
                                                                            std::string_view key);

}  // namespace velmora::shell
