#include "platform/host/host_paths.hpp"

#include <system_error>

namespace velmora::platform::host {

namespace fs = std::filesystem;

namespace {

// Both relative, as the build configures the install layout (GNUInstallDirs).
constexpr const char* kPrefixFromBinFolder = VELMORA_PREFIX_FROM_BINDIR;
constexpr const char* kStandInFolder = VELMORA_STAND_IN_SUBDIR;

}  // namespace

HostPaths macos_host_paths() {
    return HostPaths{
        .open = "/usr/bin/open",
        .launchctl = "/bin/launchctl",
        .osascript = "/usr/bin/osascript",
        .date = "/bin/date",
        .ssh = "/usr/bin/ssh",
        .sftp = "/usr/bin/sftp",
        .mosh_folders = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"},
        .freerdp_clients = {"/opt/homebrew/bin/sdl-freerdp", "/usr/local/bin/sdl-freerdp"},
        .xfreerdp_clients = {"/opt/homebrew/bin/xfreerdp", "/usr/local/bin/xfreerdp"},
        .xquartz_folders = {"/Applications/Utilities/XQuartz.app", "/Applications/XQuartz.app"},
        .urandom = "/dev/urandom",
    };
}

HostPaths linux_host_paths(const fs::path& prefix) {
    HostPaths paths = macos_host_paths();
    const fs::path stand_ins = prefix / kStandInFolder;
    paths.open = stand_ins / "open";
    paths.launchctl = stand_ins / "launchctl";
    paths.osascript = stand_ins / "osascript";
    // Debian names its FreeRDP 3 SDL client with the major version; its xfreerdp is FreeRDP 2, which cannot
    // read its arguments from standard input, so the X11 client is never offered.
    paths.freerdp_clients = {"/usr/bin/sdl-freerdp3"};
    paths.xfreerdp_clients = {};
    paths.xquartz_folders = {"/tmp/.X11-unix"};
    return paths;
}

fs::path prefix_of(const fs::path& executable_folder) {
    return (executable_folder / kPrefixFromBinFolder).lexically_normal();
}

std::optional<fs::path> running_executable() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return std::nullopt;
    return self;
}

const HostPaths& host_paths() {
    // Never destroyed: session threads (a launch, a VNC session starting) may still read it while the process
    // exits and its static objects go.
    static const HostPaths& table = *new HostPaths([] {
#ifdef __APPLE__
        return macos_host_paths();
#else
        const auto self = running_executable();
        // Without /proc the stand-ins are looked up from the working folder; nothing else can be known.
        return linux_host_paths(prefix_of(self ? self->parent_path() : fs::path(".")));
#endif
    }());
    return table;
}

}  // namespace velmora::platform::host
