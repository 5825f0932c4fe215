#include "shell/rdp_commands.hpp"

#include <memory>
#include <thread>

#include "sessions/rdp/rdp_launch.hpp"
#include "shell/profile_arg.hpp"

namespace velmora::shell {

void connect_profile_command(Shell& app, Invoke request) {
    auto profile = read_profile_command_arg(request, "profile");
    if (!profile) return reply_with(request.reply, tl::unexpected(profile.error()));
    // Held by each launch's thread as well: a launch may still run while the process exits and the static
    // objects go.
    static const auto host = std::make_shared<const sessions::rdp::RdpHost>(sessions::rdp::rdp_host());
    auto begun = sessions::rdp::begin_connect(app, std::move(*profile), *host);
    if (!begun) return reply_with(request.reply, tl::unexpected(std::move(begun.error())));
    if (!*begun) return reply_with(request.reply, CommandResult(nullptr));
    // An exception out of the launch is a broken invariant: it ends the program, as on the main thread.
    std::thread([&app, host = host, reply = request.reply, launch = std::move(**begun)]() mutable {
        auto launched = sessions::rdp::finish_connect(app, std::move(launch), *host);
        reply_with(reply,
                   launched ? CommandResult(nullptr) : CommandResult(tl::unexpected(launched.error())));
    }).detach();
}

}  // namespace velmora::shell
