/*
 * Reads a profile argument through the profiles reader, and turns its failure into the shell's
 * invalid-argument text for the command and key.
 */
#include "shell/profile_arg.hpp"

#include "profiles/validation.hpp"

namespace velmora::shell {

tl::expected<profiles::RemoteProfile, std::string> read_profile_command_arg(const Invoke& request,
                                                                            std::string_view key) {
    auto profile = profiles::read_profile_arg(request.args, key);
    if (profile) return std::move(*profile);
    const auto& error = profile.error();
    // A missing key takes the shell's missing-key sentence. Any other failure passes on the
    // reader's own message.
    return tl::unexpected(invalid_argument_text(
        request.command, key, error.missing ? missing_key_reason(request.command, key) : error.message));
}

}  // namespace velmora::shell
