// The VNC bridge beside its yardsticks over loopback: throughput of 1 GiB from a TCP source to the client,
// and the round trip of 1,000 small messages to an echoing server, for direct TCP (the floor of the machine),
// a plain TCP relay (socat), our bridge, and websockify; five runs in which the paths take turns, each run's
// ratios printed. The client reads with a 1 MiB buffer and only skips over frame headers, so it is faster
// than any path.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>

#include "platform/async/async_runtime.hpp"
#include "sessions/session_registry.hpp"
#include "sessions/vnc/vnc_bridge.hpp"
#include "sessions/vnc/vnc_test_support.hpp"

// The process environment, passed unchanged by posix_spawnp to each relay program that Program
// starts, so the relay is looked up on this process's PATH.
extern char** environ;

namespace {

using namespace velmora::sessions::vnc;
using namespace velmora::sessions::vnc::testing;
using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// 1 << 30 is 1,073,741,824 bytes, exactly 1,024 chunks of the flood server's 1 MiB buffer; a sink
// must count all of them or the bulk figure is dropped.
constexpr std::size_t kBulkBytes = std::size_t{1} << 30;
constexpr int kRoundTrips = 1000;
constexpr std::size_t kSmallMessage = 16;
constexpr int kRuns = 5;

// Built on the first call and kept for the whole process; every bridge that open_bridge makes
// registers its session in this one shell's registry.
TestShell& app() {
    static TestShell& shell = new_sessions_shell();
    return shell;
}

// The server side: floods kBulkBytes, or echoes everything, to one connection.
enum class Source { Flood, Echo };
// The thread holds `listener` by reference, so the caller must join it before the listener goes
// out of scope; both measure functions join before they return. If no client connects within 30 s,
// the thread ends without sending anything.
std::thread serve_once(RawListener& listener, Source mode) {
    return std::thread([&listener, mode] {
        RawConnection c = listener.accept(30s);
        if (!c.connected()) return;
        std::vector<char> buffer(1 << 20, 'v');
        if (mode == Source::Flood) {
            // send may take less than asked, so `sent` advances by what it returned. MSG_NOSIGNAL
            // turns a closed peer into an error return, which ends the flood, instead of a signal.
            for (std::size_t sent = 0; sent < kBulkBytes;) {
                std::size_t n = std::min(buffer.size(), kBulkBytes - sent);
                ssize_t w = ::send(c.fd(), buffer.data(), n, MSG_NOSIGNAL);
                if (w <= 0) return;
                sent += static_cast<std::size_t>(w);
            }
            // Half-closing the sending side tells the path that the data has ended; the read that
            // follows keeps the connection open while the other side finishes.
            c.shutdown_send();
            c.read(SIZE_MAX, 10s, 30s);
        } else {
            // The echo ends when the client closes (recv returns 0), on a receive error, or when a
            // send fails; the round-trip measurement relies on closing its side to end it here.
            for (;;) {
                ssize_t n = ::recv(c.fd(), buffer.data(), buffer.size(), 0);
                if (n <= 0 || !c.send(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return;
            }
        }
    });
}

// Counts payload bytes of unmasked server data frames straight out of the receive buffer.
std::size_t sink_websocket(int fd, std::size_t want) {
    // `skip` counts payload bytes of the current frame still to pass over, and `have` counts
    // header bytes gathered so far. Both live outside the receive loop, so a header or payload
    // split across two recv calls carries on correctly.
    std::vector<unsigned char> buffer(1 << 20);
    std::size_t payload = 0, skip = 0;
    bool counting = true;  // data frames count; a Close frame's code and reason do not
    unsigned char header[14];
    std::size_t have = 0;
    while (payload < want) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        std::size_t i = 0, end = static_cast<std::size_t>(n);
        while (i < end) {
            if (skip > 0) {
                std::size_t take = std::min(skip, end - i);
                skip -= take;
                if (counting) payload += take;
                i += take;
                continue;
            }
            header[have++] = buffer[i++];
            if (have < 2) continue;
            // The 7-bit length in the second byte chooses the header size: 126 adds a 2-byte
            // length and 127 adds an 8-byte length. Example: 0x82 0x7E 0x01 0x00 is a binary frame
            // with length 0x0100 = 256, so `need` is 4 and 256 payload bytes are then skipped and
            // counted. The mask bit is stripped and never read, because server frames carry no
            // mask.
            std::size_t need = (header[1] & 0x7f) == 126 ? 4 : (header[1] & 0x7f) == 127 ? 10 : 2;
            if (have < need) continue;
            std::uint64_t length = header[1] & 0x7f;
            if (need == 4) length = (std::uint64_t(header[2]) << 8) | header[3];
            if (need == 10) {
                length = 0;
                for (int k = 0; k < 8; ++k) length = (length << 8) | header[2 + k];
            }
            unsigned char opcode = header[0] & 0x0f;
            // Only continuation (0) and binary (2) frames add to the total; the payload of any
            // other opcode is passed over uncounted. A zero-length frame leaves `skip` at 0, so
            // the next byte starts a new header.
            counting = opcode == 0 || opcode == 2;
            skip = length;
            have = 0;
        }
    }
    return payload;
}

// Counts raw bytes until `want` have arrived or the peer closes or fails. A smaller result makes
// measure_bulk report a short transfer.
std::size_t sink_tcp(int fd, std::size_t want) {
    std::vector<char> buffer(1 << 20);
    std::size_t got = 0;
    while (got < want) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// True when something listens on 127.0.0.1:`port` (the port is then taken for a plain bind).
bool listening(std::uint16_t port) {
    // Binding, not connecting: only EADDRINUSE counts as taken, and any other failure reads as not
    // listening.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = RawConnection::loopback(port);
    bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return taken;
}

// A relay program started for one measurement and stopped by its process id.
class Program {
  public:
    // The argv pointers point into `args`, which outlives the spawn call. A spawn failure leaves
    // pid_ at -1, so ready_ stays false and the destructor does nothing.
    Program(std::vector<std::string> args, std::uint16_t port) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Ready once it listens; a probe connection would be relayed and use up the source.
        ready_ = pid_ > 0 && eventually([&] { return listening(port); }, 10s);
    }
    // Sends SIGTERM and polls for up to 5 s for the process to exit. It falls back to SIGKILL and
    // a blocking wait, so the child is reaped either way before the next relay starts.
    ~Program() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// "/?token=" followed by 63 'a's and the last decimal digit of `n`; for n = 12 the suffix is
// "aaa…a2". The bridge is given this same string and the client opens it.
std::string target_of(int n) {
    return "/?token=" + std::string(63, 'a') + std::to_string(n % 10);
}

// Port 0 lets the system choose a free port, which is read back before the acceptor is moved into
// the proxy. The counter gives each bridge its own session id ("bench-1", "bench-2", …), and that
// id is inserted into the registry before the proxy starts.
RawWebSocket open_bridge(std::uint16_t server_port) {
    static int count = 0;
    ++count;
    tcp::acceptor listener(velmora::platform::async::runtime().io(),
                           {boost::asio::ip::make_address("127.0.0.1"), 0});
    std::uint16_t port = listener.local_endpoint().port();
    std::string id = "bench-" + std::to_string(count);
    velmora::sessions::sessions_try_insert(registry(app()), id);
    spawn_vnc_proxy(VncProxy{std::move(listener), target_of(count), "127.0.0.1:" + std::to_string(server_port), id,
                             &app()});
    return RawWebSocket::open(port, target_of(count));
}

// All fields stay zero when a measurement fails; main's `complete` check depends on this.
struct Figures {
    double gbytes_per_s = 0;
    double rtt_median_us = 0;
    double rtt_p99_us = 0;
};

using Opener = std::function<RawWebSocket(std::uint16_t)>;  // websocket paths
using TcpOpener = std::function<RawConnection(std::uint16_t)>;

// Reports decimal GB/s: 1,073,741,824 bytes in 0.5 s gives 2.15. A short transfer prints a line to
// stderr and returns 0.
double measure_bulk(const char* name, bool websocket, const Opener& ws_open, const TcpOpener& tcp_open) {
    RawListener server;
    auto source = serve_once(server, Source::Flood);
    // The clock starts once the path is open: starting a relay program (a spawn, then a poll every 10 ms
    // until it listens) takes far longer than opening our bridge, and is not what the figure is about.
    std::size_t got = 0;
    Clock::time_point start;
    if (websocket) {
        RawWebSocket ws = ws_open(server.port());
        start = Clock::now();
        if (ws.connected()) got = sink_websocket(ws.connection().fd(), kBulkBytes);
    } else {
        RawConnection c = tcp_open(server.port());
        start = Clock::now();
        if (c.connected()) got = sink_tcp(c.fd(), kBulkBytes);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The flood thread refers to `server`, so it must finish before `server` is destroyed at
    // return.
    source.join();
    if (got != kBulkBytes) {
        std::fprintf(stderr, "%s: bulk transfer short: %zu of %zu bytes\n", name, got, kBulkBytes);
        return 0;
    }
    return static_cast<double>(kBulkBytes) / seconds / 1e9;
}

// Each sample is the time from sending 16 bytes until 16 bytes have come back. The websocket path
// adds up frame payloads because the echo may return in several frames. Any failure leaves fewer
// than 1,000 samples and yields {0, 0}. Of 1,000 sorted samples, the median is index 500 and p99
// is index 990.
std::pair<double, double> measure_round_trips(bool websocket, const Opener& ws_open,
                                              const TcpOpener& tcp_open) {
    RawListener server;
    auto echo = serve_once(server, Source::Echo);
    std::vector<double> rtts;
    const std::string message(kSmallMessage, 'r');
    if (websocket) {
        RawWebSocket ws = ws_open(server.port());
        for (int i = 0; i < kRoundTrips && ws.connected(); ++i) {
            auto t0 = Clock::now();
            if (!ws.send_frame(message)) break;
            std::size_t back = 0;
            while (back < kSmallMessage) {
                auto frame = ws.read_frame();
                if (!frame) break;
                back += frame->payload.size();
            }
            if (back < kSmallMessage) break;
            rtts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        // Closing the client lets the echo thread's recv return 0, so the join below can finish.
        ws.connection().close();
    } else {
        RawConnection c = tcp_open(server.port());
        for (int i = 0; i < kRoundTrips && c.connected(); ++i) {
            auto t0 = Clock::now();
            if (!c.send(message) || c.read(kSmallMessage, 10s, 10s).bytes.size() != kSmallMessage) break;
            rtts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        c.close();
    }
    echo.join();
    if (rtts.size() != kRoundTrips) return {0, 0};
    std::sort(rtts.begin(), rtts.end());
    return {rtts[rtts.size() / 2], rtts[rtts.size() * 99 / 100]};
}

// Takes `v` by value so that sorting leaves the caller's vector as it was. For an even count it
// picks the upper middle value; for 5 runs it picks index 2.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// Writes to a socket the peer has closed then fail with EPIPE instead of ending the benchmark.
int main() {
    ::signal(SIGPIPE, SIG_IGN);
    struct Row {
        const char* name;
        bool websocket;
        Opener ws;
        TcpOpener tcp;
        Figures f;
    };
    // Each relay is started afresh for each measurement, on a port of its own, so that none carries state.
    auto socat_program = std::make_shared<std::unique_ptr<Program>>();
    // Held behind a shared_ptr so that every copy of the lambda inside std::function shares one
    // slot. Each relay keeps running until the next call of its opener replaces it.
    auto websockify_program = std::make_shared<std::unique_ptr<Program>>();
    std::vector<Row> rows;
    rows.push_back(
        {"direct TCP", false, {}, [](std::uint16_t p) { return RawConnection::connect_to(p); }, {}});
    rows.push_back({"socat relay",
                    false,
                    {},
                    [socat_program](std::uint16_t p) {
                        std::uint16_t port = closed_port();
                        // Resetting first runs ~Program on the previous relay, stopping and
                        // reaping it before the new one is spawned.
                        socat_program->reset();
                        *socat_program = std::make_unique<Program>(
                            std::vector<std::string>{"socat", "-b", "262144",
                                                     "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1",
                                                     "TCP:127.0.0.1:" + std::to_string(p)},
                            port);
                        // The Program constructor has already waited for the relay to listen, so
                        // this connect finds it ready.
                        return RawConnection::connect_to(port);
                    },
                    {}});
    rows.push_back({"our bridge", true, [](std::uint16_t p) { return open_bridge(p); }, {}, {}});
    rows.push_back({"websockify",
                    true,
                    [websockify_program](std::uint16_t p) {
                        std::uint16_t port = closed_port();
                        websockify_program->reset();
                        *websockify_program = std::make_unique<Program>(
                            std::vector<std::string>{"websockify", "127.0.0.1:" + std::to_string(port),
                                                     "127.0.0.1:" + std::to_string(p)},
                            port);
                        return RawWebSocket::open(port, "/");
                    },
                    {},
                    {}});

    // The paths take turns within each run, so that every ratio compares figures taken under the same load.
    std::vector<std::vector<Figures>> runs(kRuns, std::vector<Figures>(rows.size()));
    for (int run = 0; run < kRuns; ++run) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            auto& row = rows[r];
            Figures& f = runs[run][r];
            f.gbytes_per_s = measure_bulk(row.name, row.websocket, row.ws, row.tcp);
            std::tie(f.rtt_median_us, f.rtt_p99_us) = measure_round_trips(row.websocket, row.ws, row.tcp);
        }
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<double> rates, medians, p99s;
        for (const auto& run : runs) {
            rates.push_back(run[r].gbytes_per_s);
            medians.push_back(run[r].rtt_median_us);
            p99s.push_back(run[r].rtt_p99_us);
        }
        // Each figure gets its median on its own, so a row's rate, median RTT and p99 can come
        // from different runs.
        rows[r].f = {median(rates), median(medians), median(p99s)};
    }

    // These indices follow the order in which rows were pushed above; reordering the rows without
    // changing this enum would pair the wrong figures.
    enum { kDirect, kSocat, kBridge, kWebsockify };
    std::printf("%-4s %28s %28s\n", "run", "throughput bridge / socat", "RTT bridge - direct, us");
    // The exit status is 1 if any path in any run had a zero rate or median RTT, which marks a
    // failed measurement; p99 is not checked. A zero socat rate makes the printed ratio infinite.
    bool complete = true;
    for (int run = 0; run < kRuns; ++run) {
        const auto& f = runs[run];
        std::printf("%-4d %28.2f %28.1f\n", run + 1, f[kBridge].gbytes_per_s / f[kSocat].gbytes_per_s,
                    f[kBridge].rtt_median_us - f[kDirect].rtt_median_us);
        for (const auto& figures : f)
            complete = complete && figures.gbytes_per_s > 0 && figures.rtt_median_us > 0;
    }

    std::printf("\n%-12s %14s %16s %14s   (medians of %d runs)\n", "path", "1 GiB, GB/s", "RTT median, us",
                "RTT p99, us", kRuns);
    for (const auto& row : rows) {
        std::printf("%-12s %14.2f %16.1f %14.1f\n", row.name, row.f.gbytes_per_s, row.f.rtt_median_us,
                    row.f.rtt_p99_us);
    }
    const Figures& direct = rows[kDirect].f;
    const Figures& socat = rows[kSocat].f;
    const Figures& bridge = rows[kBridge].f;
    const Figures& websockify = rows[kWebsockify].f;
    std::printf(
        "\nthroughput: bridge / direct TCP = %.2f, bridge / socat = %.2f, bridge / websockify = %.2f\n",
        bridge.gbytes_per_s / direct.gbytes_per_s, bridge.gbytes_per_s / socat.gbytes_per_s,
        bridge.gbytes_per_s / websockify.gbytes_per_s);
    std::printf("RTT median over direct TCP: bridge + %.1f us, socat + %.1f us, websockify + %.1f us\n",
                bridge.rtt_median_us - direct.rtt_median_us, socat.rtt_median_us - direct.rtt_median_us,
                websockify.rtt_median_us - direct.rtt_median_us);
    return complete ? 0 : 1;
}
