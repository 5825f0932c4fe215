#include "platform/host/host_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace velmora::platform::host {
namespace {

namespace fs = std::filesystem;

TEST(HostPaths, StandInsAreFoundFromTheExecutablesPrefix) {
    const struct {
        fs::path executable_folder;
        fs::path stand_ins;
    } cases[] = {
        {"/usr/bin", "/usr/libexec/velmora"},
        {"/opt/velmora/bin/", "/opt/velmora/libexec/velmora"},
        {VELMORA_BUILD_BINDIR, VELMORA_BUILD_STAND_IN_DIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable_folder);
        const HostPaths paths = linux_host_paths(prefix_of(c.executable_folder));
        EXPECT_EQ(paths.open, c.stand_ins / "open");
        EXPECT_EQ(paths.launchctl, c.stand_ins / "launchctl");
        EXPECT_EQ(paths.osascript, c.stand_ins / "osascript");
    }
}

TEST(HostPaths, TheBuildTreeHoldsTheStandInsWhereItsTableLooks) {
    const HostPaths paths = linux_host_paths(prefix_of(VELMORA_BUILD_BINDIR));
    for (const auto& program : {paths.open, paths.launchctl, paths.osascript}) {
        SCOPED_TRACE(program);
        EXPECT_TRUE(fs::is_regular_file(program));
        EXPECT_EQ(::access(program.c_str(), X_OK), 0);
    }
}

TEST(HostPaths, LinuxKeepsTheSystemProgramsAndNamesDebiansFreeRdpClient) {
    const HostPaths linux = linux_host_paths("/usr");
    const HostPaths mac = macos_host_paths();
    EXPECT_EQ(linux.date, mac.date);
    EXPECT_EQ(linux.ssh, mac.ssh);
    EXPECT_EQ(linux.sftp, mac.sftp);
    EXPECT_EQ(linux.mosh_folders, mac.mosh_folders);
    EXPECT_EQ(linux.urandom, mac.urandom);
    // Debian's FreeRDP 3 client is the only system client, and no X11 client is offered.
    EXPECT_EQ(linux.freerdp_clients, std::vector<fs::path>{"/usr/bin/sdl-freerdp3"});
    EXPECT_TRUE(linux.xfreerdp_clients.empty());
    EXPECT_EQ(linux.xquartz_folders, std::vector<fs::path>{"/tmp/.X11-unix"});
}

}  // namespace
}  // namespace velmora::platform::host
