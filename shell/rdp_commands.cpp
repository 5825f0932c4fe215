#include "shell/rdp_commands.hpp"

#include "sessions/rdp/rdp_launch.hpp"
#include "shell/profile_arg.hpp"

namespace velmora::shell {

CommandResult connect_profile_command(Shell& app, const Invoke& request) {
    auto profile = read_profile_command_arg(request, "profile");
    if (!profile) return tl::unexpected(profile.error());
    static const sessions::rdp::RdpHost host = sessions::rdp::rdp_host();
    auto connected = sessions::rdp::connect_profile(app, *profile, host);
    if (!connected) return tl::unexpected(connected.error());
    return Json(nullptr);
}

}  // namespace velmora::shell
