// How a terminal profile becomes a program in a pseudo-terminal: the destination, the mosh found on this
// machine, the command with its arguments and environment, and the error text of a pty failure.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "platform/host/host_paths.hpp"
#include "platform/pty/pty.hpp"
#include "profiles/remote_profile.hpp"

namespace velmora::sessions::terminal {

// The trimmed username, "@" and the trimmed host; the trimmed host alone without a username.
std::string ssh_target(const profiles::RemoteProfile& profile);

// The key, U+001F and the pty facility's text of the error.
std::string keyed_error_pty(std::string_view key, const platform::pty::PtyError& error);

struct MoshPaths {
    std::filesystem::path mosh;
    std::filesystem::path mosh_client;  // beside it
};

// The first "mosh" of the search folders that is a regular file with a regular "mosh-client" beside it
// (links followed).
std::optional<MoshPaths> find_mosh(const platform::host::HostPaths& paths);

// The program and its arguments for an ssh, sftp or mosh profile, with TERM and the locale set in the
// environment. "--" stands before the destination of every kind, so that a host or username beginning
// with "-" is never taken for an option. Fails only for mosh ("err.moshNotInstalled").
tl::expected<platform::pty::CommandBuilder, std::string> terminal_command(
    const profiles::RemoteProfile& profile, const platform::host::HostPaths& paths);

void set_pty_display(platform::pty::CommandBuilder& command, const std::string& display);

}  // namespace velmora::sessions::terminal
