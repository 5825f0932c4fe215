/*
 * Turns a remote profile and the host's program paths into a pty command. ssh_target builds the
 * destination from the trimmed username and host, and find_mosh picks the mosh pair for mosh
 * profiles. terminal_command picks the program and arguments by protocol and then sets TERM and
 * the locale, which set_pty_display can extend with DISPLAY.
 */
#include "sessions/terminal/terminal_launch.hpp"

#include <system_error>

#include "profiles/error_text.hpp"
#include "sessions/terminal/terminal_keys.hpp"
#include "profiles/text_rules.hpp"

namespace velmora::sessions::terminal {

namespace fs = std::filesystem;
using profiles::ConnectionProtocol;

std::string ssh_target(const profiles::RemoteProfile& profile) {
    const std::string_view user = profiles::trim(profile.username);
    const std::string_view host = profiles::trim(profile.host);
    // An empty username after trimming yields only the trimmed host. For example, username " u "
    // with host " h " gives "u@h", and username "  " gives "h".
    if (user.empty()) return std::string(host);
    std::string target(user);
    target += '@';
    target += host;
    return target;
}

std::string keyed_error_pty(std::string_view key, const platform::pty::PtyError& error) {
    return profiles::keyed_error_text(key, error.text());
}

std::optional<MoshPaths> find_mosh(const platform::host::HostPaths& paths) {
    for (const auto& folder : paths.mosh_folders) {
        // Each check has its own error_code, so an unreadable path counts as "not a file" instead
        // of throwing, and the search moves on to the next folder.
        std::error_code ec1;
        std::error_code ec2;
        const fs::path mosh = folder / "mosh";
        const fs::path client = folder / "mosh-client";
        // Both files must be in the same folder. The first folder that has both wins, and later
        // folders are not looked at.
        if (fs::is_regular_file(mosh, ec1) && fs::is_regular_file(client, ec2)) return MoshPaths{mosh, client};
    }
    return std::nullopt;
}

tl::expected<platform::pty::CommandBuilder, std::string> terminal_command(
    const profiles::RemoteProfile& profile, const platform::host::HostPaths& paths) {
    // For example, port 22 with no X11 forwarding gives: ssh -tt -e none -p 22 -- u@h.
    const std::string port = std::to_string(profile.ssh_port);
    const std::string target = ssh_target(profile);
    std::optional<platform::pty::CommandBuilder> built;
    switch (profile.protocol) {
        case ConnectionProtocol::Ssh: {
            platform::pty::CommandBuilder c(paths.ssh.string());
            c.arg("-tt");
            // No escape character: a pasted line that begins with "~." would otherwise end the session, and
            // "~~" would reach the remote side as one "~". Every byte typed or pasted goes through.
            c.arg("-e");
            c.arg("none");
            if (profile.x11_forwarding) c.arg("-X");
            c.arg("-p");
            c.arg(port);
            c.arg("--");
            c.arg(target);
            if (profile.x11_forwarding) {
                const std::string_view command = profiles::trim(profile.x11_command);
                // The X11 command comes after the destination, so ssh takes it as the remote
                // command. A blank one is left out.
                if (!command.empty()) c.arg(std::string(command));
            }
            built = std::move(c);
            break;
        }
        case ConnectionProtocol::Sftp: {
            platform::pty::CommandBuilder c(paths.sftp.string());
            // sftp takes the port as "-P", while ssh and mosh's ssh option take "-p".
            c.arg("-P");
            c.arg(port);
            c.arg("--");
            c.arg(target);
            built = std::move(c);
            break;
        }
        case ConnectionProtocol::Mosh: {
            auto mosh = find_mosh(paths);
            if (!mosh) return tl::unexpected(std::string(keys::kMoshNotInstalled));
            platform::pty::CommandBuilder c(mosh->mosh.string());
            c.arg("--client=" + mosh->mosh_client.string());
            // The ssh path and port are joined into one argument, which mosh uses to start its
            // ssh.
            c.arg("--ssh=" + paths.ssh.string() + " -p " + port);
            c.arg("--");
            c.arg(target);
            built = std::move(c);
            break;
        }
        default:
            return tl::unexpected(std::string(keys::kTerminalProfileRequired));
    }
    // `built` is set by every case that reaches this point, because the default case returns
    // first. TERM gets the trimmed value as it is, even when that value is empty.
    built->env("TERM", std::string(profiles::trim(profile.ssh_terminal)));
    // All three locale variables are forced to UTF-8, whatever the application's own environment
    // holds.
    for (const char* name : {"LANG", "LC_CTYPE", "LC_ALL"}) built->env(name, "en_US.UTF-8");
    return std::move(*built);
}

void set_pty_display(platform::pty::CommandBuilder& command, const std::string& display) {
    command.env("DISPLAY", display);
}

}  // namespace velmora::sessions::terminal
