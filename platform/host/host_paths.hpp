// Where the system programs and fixed folders that sessions use are found. Session code runs its
// invocations exactly as written; only this table says which file stands behind each name, so a test can
// hand in a table of fake programs and Linux can put its own small stand-ins in place of macOS programs.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace velmora::platform::host {

struct HostPaths {
    std::filesystem::path open;       // brings a session application to the front, opens XQuartz
    std::filesystem::path launchctl;  // answers XQuartz's DISPLAY
    std::filesystem::path osascript;  // quits XQuartz
    std::filesystem::path date;       // time stamps of the session log
    std::filesystem::path ssh;
    std::filesystem::path sftp;
    // Folders searched for "mosh" (with "mosh-client" beside it), in search order.
    std::vector<std::filesystem::path> mosh_folders;
    // The system's FreeRDP clients, tried in order after the copies placed with the program.
    std::vector<std::filesystem::path> freerdp_clients;
    // Clients tried after those only when the first XQuartz folder is a folder.
    std::vector<std::filesystem::path> xfreerdp_clients;
    // XQuartz's application folder, in search order.
    std::vector<std::filesystem::path> xquartz_folders;
    std::filesystem::path urandom;
};

// The paths as a Mac has them.
HostPaths macos_host_paths();

// The Linux table: the same programs where Linux has them, Debian's FreeRDP 3 client, and our stand-ins
// for open, launchctl and osascript in the libexec folder of `prefix` (libexec/velmora); the X11 socket
// folder is present exactly when an X server runs, which is what the XQuartz tests want to know.
HostPaths linux_host_paths(const std::filesystem::path& prefix);

// The prefix an executable in `executable_folder` belongs to: the folder above bin/, for an installed
// program and for the build tree (laid out the same way) alike.
std::filesystem::path prefix_of(const std::filesystem::path& executable_folder);

// The path of the running executable, when the system can tell it.
std::optional<std::filesystem::path> running_executable();

// The table of this build, made once: on Linux the Linux table of the running executable's prefix.
const HostPaths& host_paths();

}  // namespace velmora::platform::host
