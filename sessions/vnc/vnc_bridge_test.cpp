#include "sessions/vnc/vnc_bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <random>

#include "platform/async/async_runtime.hpp"
#include "sessions/vnc/vnc_handshake.hpp"
#include "sessions/vnc/vnc_test_support.hpp"

namespace velmora::sessions::vnc {
namespace {

using namespace testing;
using boost::asio::ip::tcp;
namespace websocket = boost::beast::websocket;

// Bridges outlive the test that started them when it leaves one waiting; the handle they end with must
// live as long as the process.
TestShell& app() {
    static TestShell& shell = new_sessions_shell();
    return shell;
}

std::string random_token() {
    std::random_device device;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 64; ++i) token.push_back(kHex[device() % 16]);
    return token;
}

struct StartedBridge {
    std::uint16_t port;
    std::string token;
    std::string target;
};

// What the session start does, with an address of the test's choosing.
StartedBridge start_bridge(const std::string& profile_id, const std::string& server_address) {
    tcp::acceptor listener(platform::async::runtime().io());
    tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    listener.open(endpoint.protocol());
    listener.set_option(tcp::acceptor::reuse_address(true));
    listener.bind(endpoint);
    listener.listen();
    StartedBridge started{listener.local_endpoint().port(), random_token(), {}};
    started.target = "/?token=" + started.token;
    EXPECT_EQ(sessions_try_insert(registry(app()), profile_id), InsertOutcome::Inserted);
    spawn_vnc_proxy(VncProxy{std::move(listener), started.target, server_address, profile_id, &app()});
    return started;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string replace_first(std::string text, std::string_view what, std::string_view with) {
    text.replace(text.find(what), what.size(), with);
    return text;
}

// Every refused or invalid request goes to one bridge, which must go on waiting after each of them, and
// finally bridges the connection with the right target.
TEST(VncBridge, RefusesEveryOtherRequestThenBridgesTheRightOne) {
    RawListener server;
    auto bridge = start_bridge("handshake-table", server.address());
    const std::string target = bridge.target;
    const std::string port = std::to_string(bridge.port);
    const std::string valid = upgrade_request(target);
    struct Case {
        std::string name;
        std::string request;
        std::string_view answer;  // the exact bytes written back before the close; empty: none at all
    };
    const std::vector<Case> cases = {
        {"a further query parameter", upgrade_request(target + "&x=1"), kRefusalResponse},
        {"the token in upper case", upgrade_request("/?token=" + upper(bridge.token)), kRefusalResponse},
        {"the root alone", upgrade_request("/"), kRefusalResponse},
        {"the token in the path", upgrade_request("/token=" + bridge.token), kRefusalResponse},
        {"a percent-encoded equals sign", upgrade_request("/?token%3D" + bridge.token), kRefusalResponse},
        {"the token missing its last digit", upgrade_request(target.substr(0, target.size() - 1)),
         kRefusalResponse},
        {"authority form", upgrade_request("127.0.0.1:" + port), kRefusalResponse},
        {"a plain GET", "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ""},
        {"POST", replace_first(valid, "GET", "POST"), ""},
        {"HTTP/1.0", replace_first(valid, "HTTP/1.1", "HTTP/1.0"), ""},
        {"WebSocket version 8", replace_first(valid, "Version: 13", "Version: 8"), ""},
        {"no key", replace_first(valid, "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n", ""), ""},
        {"Upgrade naming another protocol", replace_first(valid, "Upgrade: websocket", "Upgrade: h2c"), ""},
        {"Connection without the upgrade token",
         replace_first(valid, "Connection: Upgrade", "Connection: close"), ""},
        {"not HTTP", "hello\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = RawConnection::connect_to(bridge.port);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.request));
        auto answer = client.read();
        EXPECT_EQ(answer.bytes, c.answer);
        EXPECT_TRUE(answer.closed);
        EXPECT_TRUE(registered(app(), "handshake-table"));
    }

    // The right target, with a subprotocol and an extension offered that must not be taken up.
    auto page = RawConnection::connect_to(bridge.port);
    ASSERT_TRUE(page.send(upgrade_request(
        target, "Sec-WebSocket-Protocol: binary\r\nSec-WebSocket-Extensions: permessage-deflate\r\n")));
    std::string head = page.read_until("\r\n\r\n");
    EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nConnection: Upgrade\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nUpgrade: websocket\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nSec-WebSocket-Accept: " + std::string(kSampleAccept) + "\r\n"),
              std::string::npos)
        << head;
    EXPECT_EQ(head.find("Sec-WebSocket-Protocol"), std::string::npos) << head;
    EXPECT_EQ(head.find("Sec-WebSocket-Extensions"), std::string::npos) << head;

    // Bridged: the server's first bytes come as one unmasked, final binary frame.
    auto vnc = server.accept();
    ASSERT_TRUE(vnc.connected());
    ASSERT_TRUE(vnc.send("RFB 003.008\n"));
    auto frame = page.read(14, 10s);
    EXPECT_EQ(frame.bytes, std::string("\x82\x0c") + "RFB 003.008\n");
    vnc.close();
    EXPECT_TRUE(page.read().closed);
    EXPECT_TRUE(eventually([] { return !registered(app(), "handshake-table"); }));
}

TEST(VncBridge, AcceptsTheAbsoluteFormOfTheTarget) {
    RawListener server;
    auto bridge = start_bridge("absolute-form", server.address());
    auto page = RawConnection::connect_to(bridge.port);
    ASSERT_TRUE(page.send(upgrade_request("ws://127.0.0.1:" + std::to_string(bridge.port) + bridge.target)));
    EXPECT_EQ(page.read_until("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
    EXPECT_TRUE(server.accept().connected());
}

// The bridge ends 20 s after it started whether nobody came or a connection sent half a request and then
// nothing; then its port is closed and the profile can be started again.
TEST(VncBridge, EndsAtTheDeadlineWithNobodyOrAStalledRequest) {
    RawListener server;
    auto started_at = std::chrono::steady_clock::now();
    auto idle = start_bridge("deadline-idle", server.address());
    auto stalled = start_bridge("deadline-stalled", server.address());
    auto half = RawConnection::connect_to(stalled.port);
    ASSERT_TRUE(half.send("GET /?token=" + stalled.token.substr(0, 10)));

    auto closed = half.read(SIZE_MAX, 40s, 40s);
    EXPECT_TRUE(closed.closed);
    EXPECT_EQ(closed.bytes, "");
    ASSERT_TRUE(eventually([] { return !registered(app(), "deadline-stalled"); }, 30s));
    ASSERT_TRUE(eventually([] { return !registered(app(), "deadline-idle"); }, 30s));
    auto waited = std::chrono::steady_clock::now() - started_at;
    EXPECT_GE(waited, kPageWait - 500ms);

    EXPECT_TRUE(eventually([&] { return !RawConnection::connect_to(idle.port).connected(); }));
    EXPECT_FALSE(RawConnection::connect_to(stalled.port).connected());
    auto again = start_bridge("deadline-idle", server.address());
    PageClient page;
    EXPECT_TRUE(page.open(again.port, again.target));
}

// The first page with the right token is bridged; a second one is never answered while the bridge runs and
// is dropped when the listener closes. The server's end closes the page without a Close frame.
TEST(VncBridge, BridgesOnePageAndEndsWithTheServerWithoutACloseFrame) {
    RawListener server;
    auto bridge = start_bridge("two-pages", server.address());
    PageClient first;
    ASSERT_TRUE(first.open(bridge.port, bridge.target));
    auto vnc = server.accept();
    ASSERT_TRUE(vnc.connected());

    auto second = RawConnection::connect_to(bridge.port);
    ASSERT_TRUE(second.connected());  // it sits in the listen queue
    ASSERT_TRUE(second.send(upgrade_request(bridge.target)));
    auto nothing = second.read(SIZE_MAX, 1s, 1s);
    EXPECT_EQ(nothing.bytes, "");
    EXPECT_FALSE(nothing.closed);

    ASSERT_TRUE(vnc.send("hello"));
    EXPECT_EQ(first.read_message().value_or("<error>"), "hello");
    vnc.close();
    auto end = first.read_message();
    ASSERT_FALSE(end.has_value());
    EXPECT_NE(end.error(), websocket::error::closed) << "the bridge sent a Close frame";
    EXPECT_TRUE(end.error() == boost::asio::error::eof || end.error() == boost::asio::error::connection_reset)
        << end.error().message();

    EXPECT_TRUE(second.read(SIZE_MAX, 10s, 10s).closed);
    EXPECT_TRUE(eventually([] { return !registered(app(), "two-pages"); }));
}

TEST(VncBridge, RelaysBothWaysInReadSizedMessagesAndEndsWithThePage) {
    RawListener server;
    auto bridge = start_bridge("relay", server.address());
    PageClient page;
    ASSERT_TRUE(page.open(bridge.port, bridge.target));
    auto vnc = server.accept();
    ASSERT_TRUE(vnc.connected());

    std::string burst(100000, '\0');
    for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<char>((i * 7919) >> 3);
    ASSERT_TRUE(vnc.send(burst));
    std::string joined;
    int messages = 0;
    while (joined.size() < burst.size()) {
        auto message = page.read_message();
        ASSERT_TRUE(message.has_value()) << message.error().message();
        EXPECT_TRUE(page.ws().got_binary());
        EXPECT_LE(message->size(), kRelayBufferSize);
        EXPECT_FALSE(message->empty());
        joined += *message;
        ++messages;
    }
    EXPECT_GE(messages, 2);
    EXPECT_TRUE(joined == burst);

    // Only the binary messages' bytes reach the server: text is dropped, a ping is answered by the
    // WebSocket layer, an empty message writes nothing, and the relay goes on after each.
    ASSERT_TRUE(page.send_text("not for the server"));
    ASSERT_TRUE(page.send_binary("abc"));
    page.ws().ping({});
    ASSERT_TRUE(page.send_binary(""));
    ASSERT_TRUE(page.send_binary("def"));
    EXPECT_EQ(vnc.read(6).bytes, "abcdef");
    ASSERT_TRUE(vnc.send("after"));
    bool got_pong = false;
    page.ws().control_callback([&](websocket::frame_type kind, boost::beast::string_view) {
        got_pong = got_pong || kind == websocket::frame_type::pong;
    });
    EXPECT_EQ(page.read_message().value_or("<error>"), "after");
    EXPECT_TRUE(got_pong);

    boost::system::error_code ignored;
    page.ws().close(websocket::close_code::normal, ignored);
    auto rest = vnc.read();
    EXPECT_TRUE(rest.closed);
    EXPECT_EQ(rest.bytes, "");
    EXPECT_TRUE(eventually([] { return !registered(app(), "relay"); }));
}

TEST(VncBridge, OpensThenClosesThePageWhenTheServerIsUnreachable) {
    auto bridge = start_bridge("unreachable", "127.0.0.1:" + std::to_string(closed_port()));
    PageClient page;
    ASSERT_TRUE(page.open(bridge.port, bridge.target));
    auto end = page.read_message();
    ASSERT_FALSE(end.has_value());
    EXPECT_NE(end.error(), websocket::error::closed) << "the bridge sent a Close frame";
    EXPECT_TRUE(eventually([] { return !registered(app(), "unreachable"); }));
}

// A host name goes through the resolver; of its addresses, those that refuse are passed over.
TEST(VncBridge, ReachesAServerByHostName) {
    RawListener server;
    auto bridge = start_bridge("by-name", "localhost:" + std::to_string(server.port()));
    PageClient page;
    ASSERT_TRUE(page.open(bridge.port, bridge.target));
    auto vnc = server.accept();
    ASSERT_TRUE(vnc.connected());
    ASSERT_TRUE(vnc.send("x"));
    EXPECT_EQ(page.read_message().value_or("<error>"), "x");
}

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Every bridge has a thread of its own; an ended bridge must not leave it behind, whichever way it ended.
TEST(VncBridge, LeavesNoThreadBehindOnceEnded) {
    platform::async::runtime();  // the runtime's own threads are not the bridges'
    const std::size_t before = thread_count();
    for (int i = 0; i < 4; ++i) {
        auto bridge = start_bridge("thread-unreachable-" + std::to_string(i),
                                   "127.0.0.1:" + std::to_string(closed_port()));
        PageClient page;
        ASSERT_TRUE(page.open(bridge.port, bridge.target));
        EXPECT_FALSE(page.read_message().has_value());
    }
    {
        RawListener server;
        auto bridge = start_bridge("thread-relay", server.address());
        PageClient page;
        ASSERT_TRUE(page.open(bridge.port, bridge.target));
        auto vnc = server.accept();
        ASSERT_TRUE(vnc.send("x"));
        EXPECT_EQ(page.read_message().value_or("<error>"), "x");
    }  // the page goes, and the bridge ends with it
    EXPECT_TRUE(eventually([] { return !registered(app(), "thread-relay"); }));
    EXPECT_TRUE(eventually([&] { return thread_count() <= before; }))
        << thread_count() << " threads, " << before << " before";
}

}  // namespace
}  // namespace velmora::sessions::vnc
