#include "shell/rdp_commands.hpp"

#include <thread>

#include "sessions/rdp/rdp_launch.hpp"
#include "shell/profile_arg.hpp"

namespace velmora::shell {

void connect_profile_command(Shell& app, Invoke request) {
    auto profile = read_profile_command_arg(request, "profile");
    if (!profile) return reply_with(request.reply, tl::unexpected(profile.error()));
    static const sessions::rdp::RdpHost host = sessions::rdp::rdp_host();
    // An exception out of the launch is a broken invariant: it ends the program, as on the main thread.
    std::thread([&app, reply = request.reply, profile = std::move(*profile)] {
        auto connected = sessions::rdp::connect_profile(app, profile, host);
        reply_with(reply,
                   connected ? CommandResult(nullptr) : CommandResult(tl::unexpected(connected.error())));
    }).detach();
}

}  // namespace velmora::shell
