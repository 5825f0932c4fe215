// The bridge in front of a real VNC server: TigerVNC's Xvnc on 127.0.0.1 with a password file, reached by a
// WebSocket client that speaks the opening of RFB (version exchange and VNC authentication).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nettle/des.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/async/async_runtime.hpp"
#include "sessions/vnc/vnc_bridge.hpp"
#include "sessions/vnc/vnc_test_support.hpp"

// Declared here so that posix_spawnp below hands the test process's own environment on to Xvnc.
extern char** environ;

namespace velmora::sessions::vnc {
namespace {

using namespace testing;
using boost::asio::ip::tcp;
namespace fs = std::filesystem;

// Turned into the server's password file through vncpasswd and given as the right answer; the
// failing case answers with a different string.
constexpr const char* kPassword = "velmora1";

// One shell for every test in this file, created on the first call; the proxy and the registry
// checks below all use this same instance.
TestShell& app() {
    static TestShell& shell = new_sessions_shell();
    return shell;
}

// Xvnc on a display and an RFB port of its own, in a temporary folder; stopped by its process id.
class Xvnc {
public:
    // Each failed step returns early with ready_ still false, so the test's assertion on ready()
    // fails and prints the server log.
    Xvnc() {
        char pattern[] = "/tmp/velmora-xvnc-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        std::string password_file = (folder_ / "passwd").string();
        // vncpasswd -f reads the password from standard input and writes the stored form to
        // standard output; a zero-sized file counts as failure as well as a non-zero exit.
        std::string make = "printf '%s\\n' '" + std::string(kPassword) + "' | vncpasswd -f > '" + password_file + "'";
        if (std::system(make.c_str()) != 0 || fs::file_size(password_file) == 0) return;

        // The port is chosen here because Xvnc is given it on its command line rather than
        // reporting one of its own.
        port_ = closed_port();
        // Xvnc writes its display number to the write end, whose descriptor number is passed with
        // -displayfd.
        int ready[2];
        if (::pipe(ready) != 0) return;
        std::string fd_text = std::to_string(ready[1]);
        std::string port_text = std::to_string(port_);
        // Both listeners stay on loopback, X11 over TCP is off, and VncAuth is the only security
        // type, so the client must find type 2 in the list. The 320x240 geometry is what the test
        // later reads back from ServerInit.
        std::vector<std::string> args = {"Xvnc", "-displayfd", fd_text, "-rfbport", port_text,
                                         "-interface", "127.0.0.1", "-localhost", "-nolisten", "tcp",
                                         "-SecurityTypes", "VncAuth", "-PasswordFile", password_file,
                                         "-geometry", "320x240", "-depth", "24", "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The child closes its inherited read end and sends its standard error (descriptor 2) to
        // xvnc.log, which log() returns for failed assertions.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        std::string log = (folder_ / "xvnc.log").string();
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int spawned = posix_spawnp(&pid_, "Xvnc", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        // On a failed spawn pid_ goes back to -1 so the destructor signals nothing, and the read
        // end is closed here because display_pipe_ never takes it.
        if (spawned != 0) {
            pid_ = -1;
            ::close(ready[0]);
            return;
        }
        // The display number arrives once the server accepts connections.
        pollfd p{ready[0], POLLIN, 0};
        char display[16];
        // Waits up to 15 s for the pipe to become readable. Only the fact that bytes arrived
        // matters; the number itself is never parsed.
        bool told = ::poll(&p, 1, 15000) == 1 && ::read(ready[0], display, sizeof display) > 0;
        // Kept open while the server runs: it writes the number again at each server reset.
        display_pipe_ = ready[0];
        // After the display is announced, the RFB port is polled with plain TCP connections for up
        // to 10 s. Both conditions must hold.
        ready_ = told && eventually([&] { return RawConnection::connect_to(port_).connected(); }, 10s);
    }
    // Sends SIGTERM and polls waitpid for up to 5 s, then falls back to SIGKILL and a blocking
    // wait, so the server is reaped either way before its folder is removed.
    ~Xvnc() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (!eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5s)) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (display_pipe_ >= 0) ::close(display_pipe_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    bool ready() const { return ready_; }
    std::uint16_t port() const { return port_; }
    // The whole standard-error file of Xvnc, or an empty string if it cannot be opened.
    std::string log() const {
        std::ifstream in(folder_ / "xvnc.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    fs::path folder_;
    // -1 means there is no process to signal or reap.
    pid_t pid_ = -1;
    // -1 means there is no descriptor to close.
    int display_pipe_ = -1;
    std::uint16_t port_ = 0;
    bool ready_ = false;
};

// The RFB byte stream over the bridge's messages, which split and join it wherever its reads fell.
class RfbOverWebSocket {
public:
    // Holds a reference, so the PageClient must outlive this object.
    explicit RfbOverWebSocket(PageClient& page) : page_(page) {}
    // Appends whole WebSocket messages to pending_ until at least n bytes are there, then cuts off
    // exactly n. Surplus bytes wait for the next call. For example, with a 13-byte message and a
    // request for 12, one byte stays behind. If the connection ends first, the result is empty and
    // the gathered bytes stay in pending_.
    std::optional<std::string> take(std::size_t n) {
        while (pending_.size() < n) {
            auto message = page_.read_message();
            if (!message) return std::nullopt;
            pending_ += *message;
        }
        std::string out = pending_.substr(0, n);
        pending_.erase(0, n);
        return out;
    }
    std::optional<std::uint32_t> take_u32() {
        auto bytes = take(4);
        if (!bytes) return std::nullopt;
        std::uint32_t v = 0;
        // Big-endian: bytes 00 00 00 01 give 1.
        for (unsigned char c : *bytes) v = (v << 8) | c;
        return v;
    }
    // Sent as one binary message; how the bridge splits it on the way to the server is not visible
    // here.
    bool send(std::string_view bytes) { return page_.send_binary(bytes); }

private:
    PageClient& page_;
    std::string pending_;
};

// VNC authentication's answer: the challenge encrypted with DES under the password, each key byte with its
// bits in reverse order.
std::string vnc_auth_response(const std::string& challenge, std::string_view password) {
    // The key is the first 8 password bytes, zero-padded when the password is shorter; bytes past
    // the eighth are ignored.
    std::array<std::uint8_t, 8> key{};
    for (std::size_t i = 0; i < key.size() && i < password.size(); ++i) {
        std::uint8_t b = static_cast<std::uint8_t>(password[i]), r = 0;
        // Mirrors the bit order, e.g. 'a' = 0x61 = 01100001 becomes 10000110 = 0x86, and 0x01
        // becomes 0x80.
        for (int bit = 0; bit < 8; ++bit) r |= ((b >> bit) & 1) << (7 - bit);
        key[i] = r;
    }
    des_ctx ctx;
    des_set_key(&ctx, key.data());
    std::string out(16, '\0');
    // Encrypts the 16 bytes as two separate 8-byte DES blocks under the same key; take(16)
    // guarantees the challenge has that length.
    des_encrypt(&ctx, 16, reinterpret_cast<std::uint8_t*>(out.data()),
                reinterpret_cast<const std::uint8_t*>(challenge.data()));
    return out;
}

// security_result stays empty when the exchange stops before SecurityResult; server_init stays
// empty unless the result was 0.
struct AuthOutcome {
    std::optional<std::uint32_t> security_result;
    std::string server_init;  // width, height (and the rest), after a passed authentication
};

// Binds a listener on an ephemeral loopback port, registers the profile and starts a proxy from
// that port to Xvnc. It then plays the client side of RFB 3.8: version, security type list, choice
// of type 2, the 16-byte challenge and its answer, and the 4-byte result. Every failed step
// returns the outcome as filled so far.
AuthOutcome authenticate_through_bridge(std::uint16_t vnc_port, const std::string& profile_id,
                                        std::string_view password) {
    tcp::acceptor listener(platform::async::runtime().io(), {boost::asio::ip::make_address("127.0.0.1"), 0});
    std::uint16_t port = listener.local_endpoint().port();
    // The page must open exactly this path, because the proxy is given the same string.
    const std::string target = "/?token=" + std::string(64, 'e');
    // Registered before the proxy starts; the test later waits for the id to leave the registry
    // again.
    EXPECT_EQ(sessions_try_insert(registry(app()), profile_id), InsertOutcome::Inserted);
    spawn_vnc_proxy(VncProxy{std::move(listener), target, "127.0.0.1:" + std::to_string(vnc_port), profile_id, &app()});

    AuthOutcome outcome;
    PageClient page;
    if (!page.open(port, target)) return outcome;
    RfbOverWebSocket rfb(page);
    auto version = rfb.take(12);
    EXPECT_EQ(version.value_or(""), "RFB 003.008\n");
    if (!version || !rfb.send("RFB 003.008\n")) return outcome;
    auto count = rfb.take(1);
    // In RFB 3.8 a count of 0 means the server sends a failure reason instead of types, so the
    // exchange stops.
    if (!count || count->at(0) == 0) return outcome;
    // The cast to unsigned char keeps a count above 127 from turning negative.
    auto types = rfb.take(static_cast<unsigned char>(count->at(0)));
    if (!types || types->find('\x02') == std::string::npos) return outcome;
    auto challenge = rfb.send(std::string(1, '\x02')) ? rfb.take(16) : std::nullopt;
    if (!challenge || !rfb.send(vnc_auth_response(*challenge, password))) return outcome;
    outcome.security_result = rfb.take_u32();
    // An empty optional compares unequal to 0, so ClientInit is sent only after an actual success.
    // The single byte 1 asks for a shared session.
    if (outcome.security_result == 0u && rfb.send(std::string(1, '\x01'))) {  // ClientInit, shared
        outcome.server_init = rfb.take(4).value_or("");
    }
    boost::system::error_code ignored;
    // The WebSocket is closed normally in every path that opened it, including after a failed
    // authentication.
    page.ws().close(boost::beast::websocket::close_code::normal, ignored);
    return outcome;
}

// Both attempts use one server, each under its own profile id so that each registration can be
// checked separately.
TEST(VncBridgeWithXvnc, PassesVncAuthenticationWithTheRightPasswordOnly) {
    Xvnc server;
    ASSERT_TRUE(server.ready()) << server.log();

    auto right = authenticate_through_bridge(server.port(), "xvnc-right", kPassword);
    ASSERT_TRUE(right.security_result.has_value()) << server.log();
    EXPECT_EQ(*right.security_result, 0u);
    // ServerInit starts with width and height as big-endian 16-bit values: 0x0140 = 320 and 0x00f0
    // = 240, matching -geometry.
    EXPECT_EQ(right.server_init, std::string("\x01\x40\x00\xf0", 4));  // 320 x 240

    auto wrong = authenticate_through_bridge(server.port(), "xvnc-wrong", "not-it");
    ASSERT_TRUE(wrong.security_result.has_value()) << server.log();
    // In SecurityResult, 1 means failed, so the wrong answer has to reach the server and be
    // rejected there.
    EXPECT_EQ(*wrong.security_result, 1u);

    // Polls until neither profile id is registered any longer, so both sessions must be removed
    // from the registry after their WebSockets close.
    EXPECT_TRUE(eventually([] { return !registered(app(), "xvnc-right") && !registered(app(), "xvnc-wrong"); }));
}

}  // namespace
}  // namespace velmora::sessions::vnc
