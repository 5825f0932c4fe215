// Many bridges at once, each carrying a large stream both ways: nothing may be lost, reordered or mixed up
// between bridges, and every bridge must leave Sessions at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <thread>

#include "platform/async/async_runtime.hpp"
#include "sessions/vnc/vnc_bridge.hpp"
#include "sessions/vnc/vnc_test_support.hpp"

namespace velmora::sessions::vnc {
namespace {

using namespace testing;
using boost::asio::ip::tcp;

// Twenty bridges at 64 MiB in each direction move 20 × 2 × 64 = 2560 MiB through the bridge code
// in one run.
constexpr int kBridges = 20;
// 64 shifted left by 20 is 67,108,864 bytes; every sender stops exactly there by clipping its last
// chunk.
constexpr std::size_t kStreamBytes = std::size_t{64} << 20;

// One shell for the whole file, made on first use; the bridges and the final registry check all go
// through it.
TestShell& app() {
    static TestShell& shell = new_sessions_shell();
    return shell;
}

// A stream of bytes that differs per bridge and direction, made in chunks of any size.
class Pattern {
public:
    // The added one keeps seed zero away from state zero, from which the shift-and-xor steps would
    // only produce zero bytes; the seeds used below are odd for the server and even for the page,
    // so no two streams of the test start alike.
    explicit Pattern(std::uint64_t seed) : state_(seed * 0x9e3779b97f4a7c15ULL + 1) {}
    // Each byte is the low eight bits of the state after one shift-and-xor step, so the stream
    // depends only on the seed and on how many bytes came before, not on how it is cut into
    // chunks.
    void fill(std::string& chunk) {
        for (auto& c : chunk) {
            state_ ^= state_ << 13;
            state_ ^= state_ >> 7;
            state_ ^= state_ << 17;
            c = static_cast<char>(state_);
        }
    }

private:
    std::uint64_t state_;
};

// An order-sensitive checksum (FNV-1a, 64 bits) of everything fed to it.
struct Checksum {
    std::uint64_t value = 0xcbf29ce484222325ULL;
    std::size_t bytes = 0;
    void add(std::string_view data) {
        for (unsigned char c : data) value = (value ^ c) * 0x100000001b3ULL;
        bytes += data.size();
    }
};

// The four checksums of one bridge, each written by one thread only: what one end sent is compared
// with what the other end received once every thread has joined.
struct Ends {
    Checksum page_sent, server_received, server_sent, page_received;
};

// Chunk sizes that vary, so that messages and reads fall on no fixed grid.
std::size_t chunk_size(std::size_t i) { return 1 + (i * 40503) % 65536; }

// The VNC server's end: a thread sends the pattern while this thread reads and sums what arrives,
// stopping at the full count, at a close, or when a read returns nothing within its 30-second
// wait.
void run_server(RawConnection& vnc, int index, Ends& ends) {
    std::thread sender([&] {
        Pattern pattern(2 * index + 1);
        std::string chunk;
        for (std::size_t sent = 0, i = 0; sent < kStreamBytes; ++i) {
            // chunk_size gives 1, 40504 and 15471 for i = 0, 1 and 2; the min with the bytes still
            // due makes the last chunk end the stream at exactly kStreamBytes.
            chunk.resize(std::min(chunk_size(i), kStreamBytes - sent));
            pattern.fill(chunk);
            // A failed send ends the sender early; the other end's byte count then falls short and
            // the checks below report it.
            if (!vnc.send(chunk)) return;
            ends.server_sent.add(chunk);
            sent += chunk.size();
        }
    });
    while (ends.server_received.bytes < kStreamBytes) {
        // Asking for exactly the bytes still due keeps the read from reaching past the stream.
        auto got = vnc.read(kStreamBytes - ends.server_received.bytes, 30s, 30s);
        ends.server_received.add(got.bytes);
        // The bytes are added before this check, so data that arrives together with the close
        // still counts.
        if (got.closed || got.bytes.empty()) break;
    }
    sender.join();
}

// The page's end sends masked binary frames from its own thread; chunk_size(i + 7) puts its
// message boundaries off the server's.
void run_page(RawWebSocket& page, int index, Ends& ends, std::atomic<int>& too_long) {
    std::thread sender([&] {
        Pattern pattern(2 * index + 2);
        std::string chunk;
        for (std::size_t sent = 0, i = 0; sent < kStreamBytes; ++i) {
            chunk.resize(std::min(chunk_size(i + 7), kStreamBytes - sent));
            pattern.fill(chunk);
            if (!page.send_frame(chunk)) return;
            ends.page_sent.add(chunk);
            sent += chunk.size();
        }
    });
    while (ends.page_received.bytes < kStreamBytes) {
        auto frame = page.read_frame();
        // Anything but a final binary frame, or the end of the connection, stops reading; the
        // shortfall then shows in the counts.
        if (!frame || frame->opcode != 2 || !frame->fin) break;
        // An oversized frame is only counted here; the total must be zero at the end.
        if (frame->payload.size() > kRelayBufferSize) ++too_long;
        ends.page_received.add(frame->payload);
    }
    sender.join();
}

TEST(VncBridgeLoad, TwentyBridgesCarry64MiBEachWayIntact) {
    std::vector<std::unique_ptr<RawListener>> servers;
    std::vector<std::uint16_t> ports;
    // Every bridge gets the same target; each bridge checks requests against its own copy.
    const std::string target = "/?token=" + std::string(64, '7');
    for (int i = 0; i < kBridges; ++i) {
        servers.push_back(std::make_unique<RawListener>());
        // Port 0 lets the system pick; the port is read before the acceptor is moved into the
        // proxy.
        tcp::acceptor listener(platform::async::runtime().io(), {boost::asio::ip::make_address("127.0.0.1"), 0});
        ports.push_back(listener.local_endpoint().port());
        std::string id = "load-" + std::to_string(i);
        // The entry is inserted here as start_vnc_session would do; the bridge has to remove it
        // when it ends, which the last check waits for.
        ASSERT_EQ(sessions_try_insert(registry(app()), id), InsertOutcome::Inserted);
        spawn_vnc_proxy(VncProxy{std::move(listener), target, servers.back()->address(), id, &app()});
    }

    std::vector<Ends> ends(kBridges);
    std::atomic<int> too_long{0};
    std::vector<std::thread> sides;
    for (int i = 0; i < kBridges; ++i) {
        // One thread per bridge; a failed connect returns early and leaves that bridge's counts at
        // zero, which fails its checks.
        sides.emplace_back([&, i] {
            auto page = RawWebSocket::open(ports[i], target);
            if (!page.connected()) return;
            auto vnc = servers[i]->accept();
            if (!vnc.connected()) return;
            // Each end reads on one thread and sends on another, so neither end's sending waits on
            // its own reading.
            std::thread server_side([&] { run_server(vnc, i, ends[i]); });
            run_page(page, i, ends[i], too_long);
            server_side.join();
            // Both sides have all their bytes; the page ends the session.
            page.connection().close();
        });
    }
    for (auto& t : sides) t.join();

    for (int i = 0; i < kBridges; ++i) {
        SCOPED_TRACE("bridge " + std::to_string(i));
        EXPECT_EQ(ends[i].page_received.bytes, kStreamBytes);
        EXPECT_EQ(ends[i].server_received.bytes, kStreamBytes);
        // Equal checksums across ends show content and order; equal counts alone would miss
        // reordered bytes or bytes crossed between bridges.
        EXPECT_EQ(ends[i].page_received.value, ends[i].server_sent.value);
        EXPECT_EQ(ends[i].server_received.value, ends[i].page_sent.value);
    }
    EXPECT_EQ(too_long.load(), 0);
    // The registry empties only once every bridge has removed its entry; 30 seconds bounds the
    // wait.
    EXPECT_TRUE(eventually(
        [] {
            std::lock_guard lock(registry(app()).mutex);
            return registry(app()).by_profile.empty();
        },
        30s));
}

}  // namespace
}  // namespace velmora::sessions::vnc
