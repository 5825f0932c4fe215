// What a program started by the application inherits, over real sockets: while a VNC bridge relays to a
// TCP echo server (the VNC server of these tests), the RDP client, the host programs of the host-paths table
// and ssh in its terminal start, and each must hold its three standard streams only. The bridge's sockets
// are close-on-exec, so its end reaches both peers at once while such a program runs; and a client that is
// left alone after a failed argument write does not stay a zombie.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host_paths.hpp"
#include "platform/keychain/fake_keychain.hpp"
#include "sessions/rdp/freerdp_search.hpp"
#include "sessions/rdp/rdp_launch.hpp"
#include "sessions/rdp/session_log.hpp"
#include "sessions/rdp/testing/rdp_test_support.hpp"
#include "sessions/terminal/terminal_sessions.hpp"
#include "sessions/terminal/terminal_test_support.hpp"
#include "sessions/terminal/xquartz.hpp"
#include "sessions/vnc/vnc_session.hpp"
#include "sessions/vnc/vnc_test_support.hpp"
#include "tests/tools/open_descriptors.hpp"

namespace velmora::tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using profiles::ConnectionProtocol;
using profiles::RemoteProfile;
using sessions::rdp::testing::eventually;
using sessions::rdp::testing::read_file;
using sessions::rdp::testing::TempDir;
using sessions::vnc::testing::RawConnection;
using sessions::vnc::testing::RawListener;
using sessions::vnc::testing::RawWebSocket;

using sessions::rdp::testing::registered;
using sessions::rdp::testing::registry;

constexpr const char* kFakeVariables[] = {"FAKE_FREERDP_RECORD", "FAKE_FREERDP_SLEEP_MS",
                                          "FAKE_FREERDP_CLOSE_INPUT", "VELMORA_RECORD_FOLDER"};

// Bridges and RDP waiters outlive a test until their ends; the handle they end with lives for the process.
sessions::rdp::testing::TestShell& app() {
    return sessions::rdp::testing::process_shell();
}

// Children of this process that have ended and were never reaped.
std::vector<pid_t> zombie_children() {
    std::vector<pid_t> found;
    for (const auto& child : children_of(::getpid())) {
        if (child.state == 'Z') found.push_back(child.pid);
    }
    return found;
}

std::uint16_t port_of(const sockaddr_storage& address) {
    if (address.ss_family != AF_INET) return 0;
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// This process's descriptors of the bridge on `bridge_port` that relays to `server_port`: the listener and
// the page's connection (on the bridge's port) and the connection to the server.
std::vector<int> bridge_descriptors(std::uint16_t bridge_port, std::uint16_t server_port) {
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename());
        sockaddr_storage local{}, peer{};
        socklen_t local_size = sizeof local, peer_size = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
        const bool connected = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0;
        if (port_of(local) == bridge_port || (connected && port_of(peer) == server_port)) found.push_back(fd);
    }
    return found;
}

// The VNC server of these tests: takes one connection and sends back whatever arrives, until the bridge
// closes (end of file) or the test has it close first.
class EchoServer {
  public:
    EchoServer() : thread_([this] { serve(); }) {}
    ~EchoServer() {
        stop_ = true;
        thread_.join();
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    void close_connection() { close_ = true; }
    bool saw_end_within(std::chrono::milliseconds limit) {
        return eventually([&] { return ended_.load(); }, limit);
    }

  private:
    void serve() {
        RawConnection connection = listener_.accept(10s);
        char buffer[4096];
        while (connection.connected() && !stop_) {
            if (close_) return;
            pollfd ready{connection.fd(), POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(connection.fd(), buffer, sizeof buffer, 0);
            if (n <= 0) {
                ended_ = true;
                return;
            }
            connection.send(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
    }

    RawListener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> close_{false};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

struct BridgeAddress {
    std::uint16_t port = 0;
    std::string target;
};

// "ws://127.0.0.1:<port>/?token=<token>" as start_vnc_session gives it.
BridgeAddress bridge_address(const std::string& url) {
    const std::string prefix = "ws://127.0.0.1:";
    const auto slash = url.find('/', prefix.size());
    return {static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size(), slash - prefix.size()))),
            url.substr(slash)};
}

class ChildDescriptors : public ::testing::Test {
  protected:
    TempDir tmp;
    // The stand-in client's record, the host programs' records, and the host programs.
    fs::path record = tmp.path() / "record", calls = tmp.path() / "calls", programs = tmp.path() / "bin";
    // No password is stored: the client's arguments need none.
    platform::keychain::ScopedProcessKeychain keychain{std::make_shared<platform::keychain::FakeKeychain>()};
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    sessions::rdp::RdpHost host;
    RemoteProfile rdp = sessions::rdp::testing::rdp_profile("rdp-descriptors");

    void SetUp() override {
        ::setenv("HOME", (tmp.path() / "home").c_str(), 1);
        for (const auto& folder : {record, calls, programs}) fs::create_directories(folder);
        ::setenv(sessions::rdp::kExecutableVariable, VELMORA_FAKE_FREERDP, 1);
        ::setenv("FAKE_FREERDP_RECORD", record.c_str(), 1);
        ::setenv("VELMORA_RECORD_FOLDER", calls.c_str(), 1);
        // Every host program of the table is the recorder, under the program's own name.
        host.paths = platform::host::linux_host_paths(tmp.path());
        for (fs::path* program : {&host.paths.open, &host.paths.launchctl, &host.paths.osascript,
                                  &host.paths.date, &host.paths.ssh}) {
            const fs::path name = programs / program->filename();
            fs::create_symlink(VELMORA_DESCRIPTOR_RECORDER, name);
            *program = name;
        }
        host.paths.xquartz_folders = {tmp.path()};
    }
    void TearDown() override {
        for (const char* v : kFakeVariables) ::unsetenv(v);
        ::unsetenv(sessions::rdp::kExecutableVariable);
        EXPECT_TRUE(eventually([&] { return !registered(app(), rdp.id); })) << "the RDP session never ended";
        ::setenv("HOME", saved_home.c_str(), 1);
    }

    tl::expected<void, std::string> connect() { return sessions::rdp::connect_profile(app(), rdp, host); }
    pid_t client_pid() {
        EXPECT_TRUE(eventually([&] { return !read_file(record / "pid").empty(); }));
        return std::stoi(read_file(record / "pid"));
    }

    // What each program run through the table was started with and the descriptors it held, by command line.
    std::map<std::string, std::string> recorded_calls() {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::directory_iterator(calls)) {
            const auto lines = sessions::rdp::testing::split(read_file(entry.path()), '\n');
            if (lines.size() == 2) found[lines[0]] = lines[1];
        }
        return found;
    }
};

TEST_F(ChildDescriptors, BridgeEndsReachBothPeersWhileAnRdpClientRuns) {
    const struct {
        const char* name;
        bool page_closes;  // otherwise the server closes
    } cases[] = {{"the page closes", true}, {"the server closes", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EchoServer server;
        RemoteProfile vnc = rdp;
        vnc.id = "vnc-descriptors";
        vnc.protocol = ConnectionProtocol::Vnc;
        vnc.host = "127.0.0.1";
        vnc.vnc_port = server.port();
        auto started = sessions::vnc::start_vnc_session(app(), vnc);
        ASSERT_TRUE(started) << started.error();
        const BridgeAddress bridge = bridge_address(started->at("websocketUrl").get<std::string>());
        RawWebSocket page = RawWebSocket::open(bridge.port, bridge.target);
        ASSERT_TRUE(page.connected());
        ASSERT_TRUE(page.send_frame("RFB 003.008\n"));
        auto echoed = page.read_frame();
        ASSERT_TRUE(echoed);
        EXPECT_EQ(echoed->payload, "RFB 003.008\n");

        const std::vector<int> own = bridge_descriptors(bridge.port, server.port());
        EXPECT_EQ(own.size(), 3u) << "listener, page connection, server connection";
        for (int fd : own) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;

        fs::remove(record / "pid");
        ::setenv("FAKE_FREERDP_SLEEP_MS", "30000", 1);
        ASSERT_TRUE(connect());
        const pid_t client = client_pid();
        ASSERT_TRUE(eventually([&] { return !read_file(record / "fds").empty(); }));
        EXPECT_EQ(read_file(record / "fds"), "0 1 2\n");

        if (c.page_closes) {
            page.connection().close();
            EXPECT_TRUE(server.saw_end_within(5s)) << "the VNC server never saw the end";
        } else {
            server.close_connection();
            EXPECT_TRUE(page.connection().read(SIZE_MAX, 5s, 5s).closed)
                << "the page's connection stayed open";
        }
        EXPECT_TRUE(eventually([&] { return !registered(app(), vnc.id); }, 5s));
        EXPECT_FALSE(RawConnection::connect_to(bridge.port).connected()) << "the bridge's port is still open";

        ::kill(client, SIGTERM);
        EXPECT_TRUE(eventually([&] { return !registered(app(), rdp.id); }));
    }
}

TEST_F(ChildDescriptors, HostProgramsAndSshGetOnlyTheirStandardStreams) {
    // Stands for a descriptor a library opened without close-on-exec.
    const int library_descriptor = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(library_descriptor, 3);

    // "open -b": the second connect of a registered profile.
    RemoteProfile held = sessions::rdp::testing::rdp_profile("held-descriptors");
    ASSERT_EQ(sessions::sessions_try_insert(registry(app()), held.id), sessions::InsertOutcome::Inserted);
    EXPECT_TRUE(sessions::rdp::connect_profile(app(), held, host));
    sessions::sessions_remove(registry(app()), held.id);
    // "open -a XQuartz" before an xfreerdp client, which gets the same check.
    const fs::path xfreerdp = programs / "xfreerdp";
    fs::create_symlink(VELMORA_FAKE_FREERDP, xfreerdp);
    ::setenv(sessions::rdp::kExecutableVariable, xfreerdp.c_str(), 1);
    ASSERT_TRUE(connect());
    ASSERT_TRUE(eventually([&] { return !read_file(record / "fds").empty(); }));
    EXPECT_EQ(read_file(record / "fds"), "0 1 2\n");
    // "open -g -j" and "launchctl getenv DISPLAY", "osascript", "date".
    EXPECT_EQ(sessions::terminal::start_xquartz(host.paths, [](std::chrono::milliseconds) {}), ":0");
    sessions::terminal::quit_xquartz(host.paths);
    EXPECT_EQ(sessions::rdp::log_timestamp(host.paths.date), ":0");
    // ssh in its terminal.
    auto& terminal_app = sessions::terminal::testing::new_test_shell();
    RemoteProfile ssh = rdp;
    ssh.id = "ssh-descriptors";
    ssh.protocol = ConnectionProtocol::Ssh;
    ssh.username = "user";
    ASSERT_TRUE(sessions::terminal::start_ssh_session(terminal_app, ssh, 80, 24, "ssh-descriptors",
                                                      {&host.paths, {}}));

    const std::string open = host.paths.open.string();
    const std::vector<std::string> expected = {
        open + " -b com.velmora.session.held-descriptors",
        open + " -a XQuartz",
        open + " -g -j " + tmp.path().string(),
        host.paths.launchctl.string() + " getenv DISPLAY",
        host.paths.osascript.string() + " -e tell application id \"org.xquartz.X11\" to quit",
        host.paths.date.string() + " +%Y-%m-%d %H:%M:%S %z",
        host.paths.ssh.string() + " -tt -e none -p 22 -- user@winhost",
    };
    std::map<std::string, std::string> seen;
    eventually([&] {
        seen = recorded_calls();
        for (const auto& call : expected) {
            if (seen.count(call) == 0) return false;
        }
        return true;
    });
    for (const auto& call : expected) {
        SCOPED_TRACE(call);
        ASSERT_EQ(seen.count(call), 1u);
        EXPECT_EQ(seen.at(call), "0 1 2");
    }
    for (const auto& [call, descriptors] : seen) EXPECT_EQ(descriptors, "0 1 2") << call;

    // The programs nobody waits for ("open", "osascript") are reaped all the same.
    EXPECT_TRUE(eventually([] { return zombie_children().empty(); }))
        << zombie_children().size() << " zombies";
    ::close(library_descriptor);
}

TEST_F(ChildDescriptors, FailedArgumentWriteLeavesNoZombie) {
    // More than a pipe buffer of arguments, to a client that closes its input unread.
    for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        rdp.shared_folders.push_back({"share-" + n, "/srv/shares/department/projects/folder-" + n});
    }
    ::setenv("FAKE_FREERDP_CLOSE_INPUT", "1", 1);
    ::setenv("FAKE_FREERDP_SLEEP_MS", "300", 1);
    auto result = connect();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "err.freerdpInput\x1f"
              "Broken pipe (os error 32)");
    EXPECT_FALSE(registered(app(), rdp.id));

    const pid_t client = client_pid();
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(client)); }))
        << "the client stays a zombie";
    EXPECT_TRUE(zombie_children().empty());
}

}  // namespace
}  // namespace velmora::tests
