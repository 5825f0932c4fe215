#include "sessions/vnc/vnc_bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "platform/async/async_runtime.hpp"
#include "sessions/vnc/page_stream.hpp"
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

// The server's bytes at `offset` in the floods below.
char flood_byte(std::size_t offset) {
    return static_cast<char>((offset * 7919) >> 3);
}

// Sends `total` bytes of the flood pattern from the server's end, in pieces of 1 MiB, until done or a send
// fails (the bridge has gone). Its end shuts the connection down first, so that a failed expectation does
// not leave it waiting in a send.
class Flood {
  public:
    Flood(RawConnection& vnc, std::size_t total)
        : vnc_(vnc), thread_([&vnc, total] {
              std::string piece;
              for (std::size_t sent = 0; sent < total;) {
                  piece.resize(std::min<std::size_t>(std::size_t{1} << 20, total - sent));
                  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = flood_byte(sent + i);
                  if (!vnc.send(piece)) return;
                  sent += piece.size();
              }
          }) {}
    ~Flood() {
        ::shutdown(vnc_.fd(), SHUT_RDWR);
        thread_.join();
    }

  private:
    RawConnection& vnc_;
    std::thread thread_;
};

// A bridge whose page (a raw WebSocket client) and server end are both connected.
struct Bridged {
    explicit Bridged(const std::string& profile_id)
        : bridge(start_bridge(profile_id, server.address())),
          page(RawWebSocket::open(bridge.port, bridge.target)),
          vnc(server.accept()) {}
    bool connected() const { return page.connected() && vnc.connected(); }

    RawListener server;
    StartedBridge bridge;
    RawWebSocket page;
    RawConnection vnc;
};

// The bridge writes its data frames itself while the WebSocket layer writes pongs: with the page reading
// slowly, so that a data frame is often left half written when a ping comes, every frame still arrives
// whole, each full read as one final binary frame, with a pong for each ping.
TEST(VncBridge, KeepsPongsOutOfDataFramesWhileThePageReadsSlowly) {
    Bridged bridged("flood-pings");
    ASSERT_TRUE(bridged.connected());
    auto& page = bridged.page;
    auto& vnc = bridged.vnc;
    constexpr std::size_t kFlood = std::size_t{32} << 20;
    constexpr int kPings = 8;
    Flood flood(vnc, kFlood);

    std::size_t got = 0, full_frames = 0;
    bool intact = true;
    int pings = 0;
    std::vector<std::string> pongs;
    auto ping_due = [&] { return pings < kPings && got >= pings * (kFlood / kPings); };
    while (got < kFlood || pongs.size() < static_cast<std::size_t>(pings)) {
        if (ping_due()) {
            // Nothing is read for a while before each ping: the frames back up until the bridge's write
            // is left waiting for room, and the ping is read meanwhile.
            std::this_thread::sleep_for(100ms);
            ASSERT_TRUE(page.send_frame("ping " + std::to_string(pings), 9));
            ++pings;
            std::this_thread::sleep_for(50ms);
        }
        auto frame = page.read_frame();
        ASSERT_TRUE(frame.has_value()) << got << " bytes in";
        ASSERT_TRUE(frame->fin);
        if (frame->opcode == 10) {
            pongs.emplace_back(frame->payload);
            continue;
        }
        ASSERT_EQ(frame->opcode, 2) << got << " bytes in";
        ASSERT_FALSE(frame->payload.empty());
        ASSERT_LE(frame->payload.size(), kRelayBufferSize);
        if (frame->payload.size() == kRelayBufferSize) ++full_frames;
        for (char c : frame->payload) intact = intact && c == flood_byte(got++);
    }
    EXPECT_TRUE(intact);
    EXPECT_EQ(got, kFlood);
    EXPECT_GT(full_frames, 0u);
    ASSERT_EQ(pongs.size(), static_cast<std::size_t>(kPings));
    for (int i = 0; i < kPings; ++i) EXPECT_EQ(pongs[i], "ping " + std::to_string(i));
}

// A Close from the page is answered by the WebSocket layer; the bridge writes no data frame after that
// answer, even with the server's bytes still coming and a frame of its own half written at the time. Its
// next message from the server ends the relay instead, without waiting for the page to close its end.
TEST(VncBridge, SendsNoDataAfterItsAnswerToTheClose) {
    Bridged bridged("flood-close");
    ASSERT_TRUE(bridged.connected());
    auto& page = bridged.page;
    auto& vnc = bridged.vnc;
    Flood flood(vnc, std::size_t{64} << 20);

    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(page.send_frame(std::string("\x03\xe8", 2), 8));  // 1000, normal closure
    std::this_thread::sleep_for(50ms);
    std::size_t got = 0;
    bool intact = true;
    int closes = 0, after_close = 0;
    while (auto frame = page.read_frame()) {
        if (closes > 0) ++after_close;
        if (frame->opcode == 8) {
            ++closes;
            EXPECT_EQ(frame->payload, std::string("\x03\xe8", 2));
        } else {
            EXPECT_EQ(frame->opcode, 2);
            for (char c : frame->payload) intact = intact && c == flood_byte(got++);
        }
    }
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(after_close, 0);
    EXPECT_TRUE(intact);
    EXPECT_GT(got, 0u);
    EXPECT_TRUE(eventually([] { return !registered(app(), "flood-close"); }));
}

// A message from the page larger than what the server's socket takes at once reaches the server whole,
// and before the next one.
TEST(VncBridge, WritesALargeMessageToTheServerWhole) {
    Bridged bridged("large-message");
    ASSERT_TRUE(bridged.connected());
    auto& page = bridged.page;
    auto& vnc = bridged.vnc;

    std::string large(std::size_t{16} << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = flood_byte(i);
    ASSERT_TRUE(page.send_frame(large));
    ASSERT_TRUE(page.send_frame("tail"));
    std::this_thread::sleep_for(200ms);  // the server reads nothing yet: the bridge's write waits for room
    auto received = vnc.read(large.size() + 4, 10s, 30s);
    ASSERT_EQ(received.bytes.size(), large.size() + 4);
    EXPECT_TRUE(received.bytes.compare(0, large.size(), large) == 0);
    EXPECT_EQ(received.bytes.substr(large.size()), "tail");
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

// The layer under the page's WebSocket, on a loopback pair of its own: the WebSocket layer's writes (pongs,
// Close frames) wait while the bridge holds the gate for a frame of its own, go first once it is released,
// and hold the gate until all their bytes are out.
struct PagePair {
    boost::asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
    tcp::socket client{io};
    std::optional<PageStream> stream;
    PagePair() {
        client.connect(acceptor.local_endpoint());
        stream.emplace(boost::beast::tcp_stream(acceptor.accept()));
    }
    // Runs handlers until `done` or a second without any.
    void run_until(const bool& done) {
        while (!done && io.run_one_for(1s) > 0) {
        }
        io.restart();
    }
};

TEST(VncBridgePageStream, LayerWritesWaitForTheBridgesFrameThenGoFirst) {
    PagePair pair;
    WriteGate& gate = pair.stream->gate();
    const std::string pong = "\x8a\x02hi";
    bool done = false;
    std::size_t written = 0;
    boost::system::error_code result;
    gate.hold();  // the bridge's frame is half written
    pair.stream->async_write_some(boost::asio::buffer(pong),
                                  [&](boost::system::error_code ec, std::size_t n) {
                                      done = true;
                                      result = ec;
                                      written = n;
                                  });
    pair.io.poll();
    pair.io.restart();
    EXPECT_FALSE(done);
    EXPECT_TRUE(gate.closed_to_bridge());
    gate.release();
    EXPECT_TRUE(gate.closed_to_bridge()) << "the waiting pong goes before the bridge's next frame";
    pair.run_until(done);
    ASSERT_TRUE(done);
    EXPECT_FALSE(result) << result.message();
    EXPECT_EQ(written, pong.size());
    EXPECT_FALSE(gate.closed_to_bridge());
    std::string got(pong.size(), '\0');
    boost::asio::read(pair.client, boost::asio::buffer(got));
    EXPECT_EQ(got, pong);
}

TEST(VncBridgePageStream, LayerWriteHoldsTheGateUntilItIsOutWhole) {
    PagePair pair;
    WriteGate& gate = pair.stream->gate();
    const std::string big(std::size_t{16} << 20, 'b');  // more than the sockets hold: it waits for room
    bool done = false;
    std::size_t written = 0;
    pair.stream->async_write_some(boost::asio::buffer(big), [&](boost::system::error_code, std::size_t n) {
        done = true;
        written = n;
    });
    pair.io.poll();
    pair.io.restart();
    EXPECT_FALSE(done);
    EXPECT_TRUE(gate.held());
    std::size_t received = 0;
    std::thread reader([&] {
        std::vector<char> buffer(1 << 20);
        boost::system::error_code ec;
        while (received < big.size()) {
            std::size_t n = pair.client.read_some(boost::asio::buffer(buffer), ec);
            if (ec) break;
            received += n;
        }
    });
    pair.run_until(done);
    reader.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(written, big.size());
    EXPECT_EQ(received, big.size());
    EXPECT_FALSE(gate.held());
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
