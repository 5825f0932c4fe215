/*
 * Checks how a VNC session starts: the server address the bridge dials, the token read from a
 * random device and its hex form, the order in which starts are refused, and a full start that
 * carries bytes from a test VNC server to a WebSocket client. One TestShell is shared by every
 * test here, so each test uses profile ids of its own. Successful starts spawn real bridges, so
 * the tests wait on the registry rather than assuming an entry is already gone.
 */
#include "sessions/vnc/vnc_session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "profiles/error_text.hpp"
#include "profiles/validation.hpp"
#include "sessions/vnc/vnc_bridge.hpp"
#include "sessions/vnc/vnc_test_support.hpp"

namespace velmora::sessions::vnc {
namespace {

using namespace testing;
using profiles::ConnectionProtocol;
using profiles::RemoteProfile;

// Made on first use and kept for the whole run.
TestShell& app() {
    static TestShell& shell = new_sessions_shell();
    return shell;
}

// A profile that passes validation with the defaults; only the id, host and port vary.
RemoteProfile vnc_profile(std::string id, std::string host = "127.0.0.1", std::uint16_t port = 5900) {
    RemoteProfile p;
    p.id = std::move(id);
    p.name = "Test";
    p.protocol = ConnectionProtocol::Vnc;
    p.host = std::move(host);
    p.vnc_port = port;
    return p;
}

struct Url {
    std::uint16_t port = 0;
    std::string token;
};
// The reply's one member, taken apart; the test fails when it has any other shape.
std::optional<Url> parse_reply(const nlohmann::json& reply) {
    // EXPECT rather than ASSERT, since the function returns a value; a reply with extra members
    // fails here yet is still parsed.
    EXPECT_TRUE(reply.is_object() && reply.size() == 1 && reply.contains("websocketUrl")) << reply.dump();
    if (!reply.is_object() || !reply.contains("websocketUrl")) return std::nullopt;
    // The form fixes loopback, a decimal port and exactly 64 lower-case hex digits, which is 32
    // token bytes.
    static const std::regex form(R"(ws://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]{64}))");
    std::smatch m;
    std::string url = reply["websocketUrl"].get<std::string>();
    EXPECT_TRUE(std::regex_match(url, m, form)) << url;
    // m is empty when the URL did not match; that failure was already reported above.
    if (m.empty()) return std::nullopt;
    return Url{static_cast<std::uint16_t>(std::stoi(m[1].str())), m[2].str()};
}

TEST(VncServerAddress, TrimsAndBracketsTheHost) {
    struct Case {
        std::string host;
        std::uint16_t port;
        std::string address;
    };
    // The last case requires trim to drop an ideographic space and a no-break space as well as
    // ASCII blanks; IPv6 literals gain brackets once, and only when they have none.
    const std::vector<Case> cases = {
        {"10.0.0.7", 5900, "10.0.0.7:5900"},    {"  10.0.0.7\t", 5900, "10.0.0.7:5900"},
        {"fe80::1", 5901, "[fe80::1]:5901"},    {"[fe80::1]", 5901, "[fe80::1]:5901"},
        {"::1", 5900, "[::1]:5900"},            {" vnc.example.org ", 5999, "vnc.example.org:5999"},
        {"\u3000host\u00a0", 1, "host:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(vnc_server_address(vnc_profile("x", c.host, c.port)), c.address);
    }
}

TEST(VncSessionToken, IsTheDevicesFirst32BytesInLowerCaseHex) {
    char folder_pattern[] = "/tmp/velmora-token-XXXXXX";
    std::string folder = ::mkdtemp(folder_pattern);
    std::string bytes;
    // i * 37 + 5 wrapped to one byte gives 0x05, 0x2a and so on; only the first 32 of the 40
    // belong in the token, so the extra 8 show that reading stops at 32.
    for (int i = 0; i < 40; ++i) bytes.push_back(static_cast<char>(i * 37 + 5));
    {
        std::ofstream(folder + "/random", std::ios::binary) << bytes;
    }
    auto token = read_session_token(folder + "/random");
    ASSERT_TRUE(token.has_value()) << token.error();
    std::string expected;
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        expected += kHex[b >> 4];
        expected += kHex[b & 15];
    }
    EXPECT_EQ(token_hex(*token), expected);

    // A device that hands the bytes over in pieces is read on until all 32 have come.
    std::string fifo = folder + "/fifo";
    // A FIFO delivers bytes only as the writer sends them, so the reader can see a short read.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening the FIFO for reading waits until this writer opens it, so the thread has to be
    // running before read_session_token is called.
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        out << bytes.substr(0, 5) << std::flush;
        std::this_thread::sleep_for(50ms);
        // 5 and then 27 bytes, 32 in all; the pause lets the first read return only the first
        // piece.
        out << bytes.substr(5, 27) << std::flush;
    });
    auto pieced = read_session_token(fifo);
    writer.join();
    ASSERT_TRUE(pieced.has_value()) << pieced.error();
    EXPECT_EQ(token_hex(*pieced), expected);

    // Short, missing and unreadable devices fail the start with the I/O error's text.
    {
        // 31 bytes: one short of a token.
        std::ofstream(folder + "/short", std::ios::binary) << bytes.substr(0, 31);
    }
    struct Failing {
        std::string path;
        std::string text;
    };
    // The directory opens for reading but its read fails, which is why it reports an error of its
    // own rather than a failure to open; each text is the key and the error's text joined by \x1f.
    const std::vector<Failing> failing = {
        {folder + "/short", "err.vncProxyStart\x1funexpected end of file"},
        {folder + "/missing", "err.vncProxyStart\x1fNo such file or directory (os error 2)"},
        {folder, "err.vncProxyStart\x1fIs a directory (os error 21)"},
    };
    for (const auto& f : failing) {
        SCOPED_TRACE(f.path);
        auto result = read_session_token(f.path);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), f.text);
    }
    std::filesystem::remove_all(folder);
}

// The kind is checked before validation, validation before the token, the token before Sessions.
TEST(VncSessionStart, ChecksKindThenValidityThenTheTokenWithoutTouchingSessions) {
    // The empty host shows that the answer does not depend on validation for any kind but VNC.
    for (auto kind : {ConnectionProtocol::Rdp, ConnectionProtocol::Ssh, ConnectionProtocol::Sftp,
                      ConnectionProtocol::Mosh, ConnectionProtocol::S3, ConnectionProtocol::Swift}) {
        auto p = vnc_profile("other-kind", "");  // would also fail validation
        p.protocol = kind;
        SCOPED_TRACE(profiles::name_of(kind));
        auto result = start_vnc_session(app(), p);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), keys::kVncProfileRequired);
    }
    auto invalid = vnc_profile("invalid", "");
    auto rule = profiles::validate_profile(invalid);
    ASSERT_FALSE(rule.has_value());
    // A missing device as well, yet the answer is the validation error, so validation comes before
    // the token read.
    auto result = start_vnc_session(app(), invalid, "/nonexistent/random");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), rule.error());

    // A valid profile with a missing device fails at the token, and no id from this test is left
    // in the registry.
    auto no_device = start_vnc_session(app(), vnc_profile("no-device"), "/nonexistent/random");
    ASSERT_FALSE(no_device.has_value());
    EXPECT_EQ(no_device.error(), "err.vncProxyStart\x1fNo such file or directory (os error 2)");
    EXPECT_FALSE(registered(app(), "other-kind") || registered(app(), "invalid") || registered(app(), "no-device"));
}

TEST(VncSessionStart, AnswersWithTheUrlOfAWorkingBridge) {
    RawListener server;
    const std::string id = " started ";  // registered as received, not trimmed
    // server.port() makes the bridge dial this test's listener.
    auto reply = start_vnc_session(app(), vnc_profile(id, "127.0.0.1", server.port()));
    ASSERT_TRUE(reply.has_value()) << reply.error();
    auto url = parse_reply(*reply);
    ASSERT_TRUE(url.has_value());
    EXPECT_TRUE(registered(app(), id));

    // A second start of the running profile is refused and leaves the bridge alone; another profile gets
    // a listener and a token of its own.
    auto again = start_vnc_session(app(), vnc_profile(id, "127.0.0.1", server.port()));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), keys::kVncAlreadyRunning);
    auto other = start_vnc_session(app(), vnc_profile("started-other", "127.0.0.1", server.port()));
    ASSERT_TRUE(other.has_value());
    auto other_url = parse_reply(*other);
    ASSERT_TRUE(other_url.has_value());
    // Each start opens its own listener and reads its own token.
    EXPECT_NE(other_url->port, url->port);
    EXPECT_NE(other_url->token, url->token);

    PageClient page;
    // The page connects with the URL's path and token, after which the bridge dials the test
    // server.
    ASSERT_TRUE(page.open(url->port, "/?token=" + url->token));
    auto vnc = server.accept();
    ASSERT_TRUE(vnc.connected());
    ASSERT_TRUE(vnc.send("RFB 003.008\n"));
    // The server's first bytes reach the page as one message, unchanged.
    EXPECT_EQ(page.read_message().value_or("<error>"), "RFB 003.008\n");
    vnc.close();
    // Closing the server's end ends the page's connection, so the read yields an error instead of
    // a message.
    EXPECT_FALSE(page.read_message().has_value());

    // Once the bridge has ended, the same profile starts again.
    ASSERT_TRUE(eventually([&] { return !registered(app(), id); }));
    auto restarted = start_vnc_session(app(), vnc_profile(id, "127.0.0.1", server.port()));
    EXPECT_TRUE(restarted.has_value());
}

// RDP launches and VNC bridges share the registry: an id an RDP session holds is refused, and its entry
// stays.
TEST(VncSessionStart, IsRefusedForAProfileWithAnRdpSession) {
    // An entry holding a process id under the profile's id, the kind an RDP launch records.
    sessions_set_pid(registry(app()), "rdp-running", 4242);
    auto result = start_vnc_session(app(), vnc_profile("rdp-running"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), keys::kVncAlreadyRunning);
    std::lock_guard lock(registry(app()).mutex);
    // The refused start leaves the RDP entry's process id as it was.
    EXPECT_EQ(registry(app()).by_profile.at("rdp-running"), 4242u);
}

}  // namespace
}  // namespace velmora::sessions::vnc
