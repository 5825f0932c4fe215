// The launch with the real FreeRDP 3 client, placed by the build, against freerdp-shadow-cli3 sharing an
// Xvfb display on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/keychain/fake_keychain.hpp"
#include "sessions/rdp/rdp_launch.hpp"
#include "sessions/rdp/testing/rdp_test_support.hpp"
#include "sessions/rdp/testing/x11_windows.hpp"

namespace velmora::sessions::rdp {
namespace {

namespace fs = std::filesystem;
using platform::host::spawn_child;
using platform::host::Stdio;
using testing::eventually;
using testing::read_file;
using testing::registered;
using testing::registry;
using testing::TempDir;

constexpr const char* kShadowServer = "/usr/bin/freerdp-shadow-cli3";

// A port on 127.0.0.1 that nothing listens on at the moment of asking.
int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
}

bool accepts_connections(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    return ok;
}

// True when /proc/net/tcp holds an established connection to 127.0.0.1:`port`.
bool established_to(int port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    char remote[16];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, rem, state;
        fields >> slot >> local >> rem >> state;
        if (rem == remote && state == "01") return true;
    }
    return false;
}

std::vector<std::string> command_line(pid_t pid) {
    return testing::split(read_file("/proc/" + std::to_string(pid) + "/cmdline"), '\0');
}

testing::TestShell& app() { return testing::process_shell(); }

class RealFreeRdp : public ::testing::Test {
protected:
    static inline pid_t xvfb_ = -1;
    static inline pid_t shadow_ = -1;
    static inline int port_ = 0;
    static inline bool programs_missing_ = false;
    static inline std::string setup_problem_;
    static inline TempDir* server_home_ = nullptr;  // the shadow server keeps its certificate there

    static void SetUpTestSuite() {
        if (!fs::exists(kShadowServer) || !fs::exists("/usr/bin/Xvfb")) {
            programs_missing_ = true;
            return;
        }
        setup_problem_ = "Xvfb did not start";
        // A display number of our own, drawn at random so that test processes running side by side do not
        // meet; a number already taken makes Xvfb end at once, and another is drawn. Without -noreset the
        // server resets when our probe disconnects, and the shadow server's connection can fall into it.
        std::string display;
        std::srand(static_cast<unsigned>(::getpid()));
        for (int attempt = 0; attempt < 10 && display.empty(); ++attempt) {
            const std::string candidate = ":" + std::to_string(100 + std::rand() % 800);
            if (fs::exists("/tmp/.X11-unix/X" + candidate.substr(1))) continue;
            auto xvfb = spawn_child({.program = "/usr/bin/Xvfb",
                                     .arguments = {candidate, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
                                     .input = Stdio::Null,
                                     .output = Stdio::Null,
                                     .error = Stdio::Null});
            if (!xvfb) return;
            bool ended = false;
            const bool answers = eventually([&] {
                auto status = platform::host::peek_child(xvfb->pid);
                ended = !status || *status;
                return ended || testing::X11Windows().open(candidate);
            }, std::chrono::seconds(10)) && !ended;
            if (answers) {
                xvfb_ = xvfb->pid;
                display = candidate;
            } else {
                ::kill(xvfb->pid, SIGTERM);
                (void)platform::host::wait_child(xvfb->pid);
            }
        }
        if (display.empty()) return;
        ::setenv("DISPLAY", display.c_str(), 1);

        port_ = free_port();
        server_home_ = new TempDir();
        // Its output goes to a file in its home, to show why it did not come up.
        auto shadow = spawn_child({.program = "/bin/sh",
                                   .arguments = {"-c", "exec \"$0\" \"$@\" >\"$HOME/server.log\" 2>&1", kShadowServer,
                                                 "/bind-address:127.0.0.1", "/port:" + std::to_string(port_), "-auth",
                                                 "/sec:tls"},
                                   .extra_environment = {{"HOME", server_home_->path().string()},
                                                         {"XDG_CONFIG_HOME", (server_home_->path() / ".config").string()}},
                                   .input = Stdio::Null});
        if (!shadow) return;
        shadow_ = shadow->pid;
        if (!eventually([] { return accepts_connections(port_); })) {
            setup_problem_ = "the shadow server did not listen on " + std::to_string(port_) + ":\n" +
                             read_file(server_home_->path() / "server.log");
        } else {
            setup_problem_.clear();
        }
    }

    static void TearDownTestSuite() {
        for (pid_t pid : {shadow_, xvfb_}) {
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                (void)platform::host::wait_child(pid);
            }
        }
        delete server_home_;
    }

    TempDir home;
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::shared_ptr<platform::keychain::FakeKeychain> keychain = std::make_shared<platform::keychain::FakeKeychain>();
    platform::keychain::ScopedProcessKeychain scoped{keychain};
    RdpHost host;
    profiles::RemoteProfile profile = testing::rdp_profile("real-1");

    void SetUp() override {
        if (programs_missing_) GTEST_SKIP() << "freerdp-shadow-cli3 and Xvfb are needed (scripts/setup.sh test)";
        ASSERT_EQ(setup_problem_, "");
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);  // the client's known hosts go there
        ::unsetenv(kExecutableVariable);
        const fs::path build_root = platform::host::running_executable()->parent_path().parent_path().parent_path();
        host.paths = platform::host::linux_host_paths(build_root);
        host.search = freerdp_search(host.paths);
        profile.host = "127.0.0.1";
        profile.rdp_tcp_port = static_cast<uint16_t>(port_);
        profile.certificate_mode = profiles::CertificateMode::Ignore;
        profile.display_mode = profiles::DisplayMode::Window;
        profile.width = 800;
        profile.height = 600;
        profile.username = "tester";
        keychain->items[{"com.quarnel.velmora.password", profile.id}] = "  real pw  ";
    }
    void TearDown() override {
        EXPECT_TRUE(eventually([&] { return !registered(app(), profile.id); }, std::chrono::seconds(40)));
        ::setenv("HOME", saved_home.c_str(), 1);
    }

    pid_t registered_pid() {
        std::lock_guard lock(registry(app()).mutex);
        auto it = registry(app()).by_profile.find(profile.id);
        return it == registry(app()).by_profile.end() ? 0 : static_cast<pid_t>(it->second);
    }
    std::string log() { return read_file(*session_log_path(profile.id)); }
};

TEST_F(RealFreeRdp, ConnectsFromItsBundleAndEndsWithItsSignal) {
    auto found = find_freerdp_executable(host.search);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->filename(), "sdl-freerdp");
    ASSERT_EQ(found->parent_path().parent_path().parent_path().filename(), "MacFreeRDP.app");

    ASSERT_TRUE(connect_profile(app(), profile, host));
    const pid_t pid = registered_pid();
    ASSERT_GT(pid, 0);
    const fs::path program =
        home.path() / "Library/Application Support/Velmora/sessions/real-1/Office.app/Contents/MacOS/sdl-freerdp";
    EXPECT_EQ(command_line(pid), (std::vector<std::string>{program.string(), "/args-from:stdin"}));
    EXPECT_EQ(fs::canonical("/proc/" + std::to_string(pid) + "/exe"), fs::canonical(*found));
    EXPECT_TRUE(eventually([&] { return established_to(port_); })) << "no RDP connection to the shadow server";
    EXPECT_TRUE(log().starts_with("=== Sitzung gestartet: ")) << log();

    // Connecting again starts nothing and brings the session's window forward, over one that covers it.
    testing::X11Windows x11;
    ASSERT_TRUE(x11.open());
    // The client may replace its window while the session comes up, on top of the cover: cover again
    // until the window it shows lies below.
    unsigned long cover = 0;
    EXPECT_TRUE(eventually([&] {
        cover = x11.cover_screen();
        const unsigned long shown = x11.window_of(pid);
        return shown != 0 && x11.above(cover, shown);
    }));
    ASSERT_TRUE(connect_profile(app(), profile, host));
    EXPECT_EQ(registered_pid(), pid);
    // The client may put up a new window once the session is up; whichever it shows must come forward.
    EXPECT_TRUE(eventually([&] { return x11.above(x11.window_of(pid), cover); })) << "open -b did not raise it";

    ::kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return !registered(app(), profile.id); }));
    EXPECT_TRUE(eventually([&] { return log().ends_with(": signal: 9 (SIGKILL) ---\n"); })) << log();
    EXPECT_EQ(log().find("real pw"), std::string::npos);
}

TEST_F(RealFreeRdp, NothingListeningShowsOnlyInTheLog) {
    profile.rdp_tcp_port = static_cast<uint16_t>(free_port());
    // The client gives up only after many seconds, long past the early-exit check.
    ASSERT_TRUE(connect_profile(app(), profile, host));
    EXPECT_GT(registered_pid(), 0);
    ASSERT_TRUE(eventually([&] { return !registered(app(), profile.id); }, std::chrono::seconds(40)));
    const std::string text = log();
    EXPECT_NE(text.find("[ERROR]"), std::string::npos);
    const std::string masked = testing::mask_stamps(text);
    const std::string end_line = masked.substr(masked.rfind('\n', masked.size() - 2) + 1);
    EXPECT_TRUE(end_line.starts_with("--- Sitzung beendet <T>: exit status: ") && end_line != "--- Sitzung beendet <T>: exit status: 0 ---\n")
        << end_line;
}

TEST_F(RealFreeRdp, ArgumentTheClientRefusesIsReportedAtOnce) {
    profile.host = "[x";  // passes validation; the client cannot parse the address
    profile.rdp_tcp_port = 3389;
    host.early_exit_wait_ms = testing::kSlowMachineEarlyExitWaitMs;  // the real client starts slowly on a loaded machine
    auto result = connect_profile(app(), profile, host);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "err.freerdpExited\x1f[freerdp_client_settings_parse_command_line_arguments_int]: Command line parsing "
              "failed at 'v' value '[x:3389' [-1002]");
    EXPECT_FALSE(registered(app(), profile.id));
}

}  // namespace
}  // namespace velmora::sessions::rdp
