#include "platform/host/host_paths.hpp"

#include <system_error>

namespace velmora::platform::host {

namespace fs = std::filesystem;

HostPaths macos_host_paths() {
    return HostPaths{
        .open = "/usr/bin/open",
        .launchctl = "/bin/launchctl",
        .osascript = "/usr/bin/osascript",
        .date = "/bin/date",
        .ssh = "/usr/bin/ssh",
        .sftp = "/usr/bin/sftp",
        .mosh_folders = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"},
        .freerdp_folders = {"/opt/homebrew/bin", "/usr/local/bin"},
        .xquartz_folders = {"/Applications/Utilities/XQuartz.app", "/Applications/XQuartz.app"},
        .urandom = "/dev/urandom",
    };
}

HostPaths linux_host_paths(const fs::path& executable_folder) {
    HostPaths paths = macos_host_paths();
    const fs::path stand_ins = executable_folder / kStandInFolder;
    paths.open = stand_ins / "open";
    paths.launchctl = stand_ins / "launchctl";
    paths.osascript = stand_ins / "osascript";
    paths.xquartz_folders = {"/tmp/.X11-unix"};
    return paths;
}

std::optional<fs::path> running_executable() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return std::nullopt;
    return self;
}

const HostPaths& host_paths() {
    static const HostPaths table = [] {
#ifdef __APPLE__
        return macos_host_paths();
#else
        const auto self = running_executable();
        // Without /proc the stand-ins are looked up from the working folder; nothing else can be known.
        return linux_host_paths(self ? self->parent_path() : fs::path());
#endif
    }();
    return table;
}

}  // namespace velmora::platform::host
