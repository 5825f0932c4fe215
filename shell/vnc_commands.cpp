/*
 * Reads the `profile` argument, passing back any read error unchanged, and otherwise starts the
 * VNC session for that profile.
 */
#include "shell/vnc_commands.hpp"

#include "sessions/vnc/vnc_session.hpp"
#include "shell/profile_arg.hpp"

namespace velmora::shell {

CommandResult start_vnc_session_command(Shell& app, const Invoke& request) {
    auto profile = read_profile_command_arg(request, "profile");
    if (!profile) return tl::unexpected(profile.error());
    return sessions::vnc::start_vnc_session(app, *profile);
}

}  // namespace velmora::shell
