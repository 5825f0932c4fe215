#include "sessions/vnc/vnc_bridge.hpp"

#include <errno.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/async/async_runtime.hpp"
#include "platform/async/close_on_exec.hpp"
#include "platform/fault_guard.hpp"
#include "sessions/session_registry.hpp"
#include "sessions/vnc/vnc_handshake.hpp"

namespace velmora::sessions::vnc {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using net::ip::tcp;
using namespace net::experimental::awaitable_operators;

constexpr auto use_nothrow = net::as_tuple(net::use_awaitable);

// Looks `host` up through the system resolver on the runtime's blocking pool and completes on the caller's
// executor: a slow resolver must not hold a worker thread that other bridges run on.
template <typename Token>
auto async_resolve_off_workers(std::string host, std::string port, Token&& token) {
    return net::async_initiate<Token, void(std::vector<tcp::endpoint>)>(
        [](auto handler, std::string host, std::string port) {
            // The bridge's own context has nothing else to do while the lookup runs: the guard keeps it
            // running until the answer is back.
            auto executor =
                net::prefer(net::get_associated_executor(handler), net::execution::outstanding_work.tracked);
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            platform::async::runtime().post_blocking([shared, executor, host, port] {
                std::vector<tcp::endpoint> endpoints;
                tcp::resolver resolver(platform::async::runtime().io());
                boost::system::error_code error;
                for (const auto& entry : resolver.resolve(host, port, error))
                    endpoints.push_back(entry.endpoint());
                net::post(executor, [shared, endpoints = std::move(endpoints)]() mutable {
                    std::move (*shared)(std::move(endpoints));
                });
            });
        },
        token, std::move(host), std::move(port));
}

// The addresses to try for "host:port" in order: the one address of a numeric host, else what the resolver
// gives. None when the text has no port or the lookup fails.
net::awaitable<std::vector<tcp::endpoint>> server_endpoints(const std::string& address) {
    std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) co_return std::vector<tcp::endpoint>{};
    std::string host = address.substr(0, colon);
    std::string port_text = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

    std::uint16_t port = 0;
    auto [end, parse_error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    boost::system::error_code not_numeric;
    auto ip = net::ip::make_address(host, not_numeric);
    if (!not_numeric && parse_error == std::errc{} && end == port_text.data() + port_text.size()) {
        co_return std::vector<tcp::endpoint>{tcp::endpoint(ip, port)};
    }
    co_return co_await async_resolve_off_workers(std::move(host), std::move(port_text), net::use_awaitable);
}

// Tries the addresses in order, as Asio's range connect does, each on a socket that is close-on-exec before
// it connects: a program started meanwhile must not hold the server's connection open.
net::awaitable<boost::system::error_code> connect_to_server(tcp::socket& server,
                                                            const std::vector<tcp::endpoint>& endpoints) {
    boost::system::error_code error = net::error::not_found;
    for (const auto& endpoint : endpoints) {
        boost::system::error_code ignored;
        server.close(ignored);
        error = platform::async::open_close_on_exec(server, endpoint.protocol());
        if (error) continue;
        std::tie(error) = co_await server.async_connect(endpoint, use_nothrow);
        if (!error) break;
    }
    co_return error;
}

// Both pumps end through this: closing the two sockets ends whatever the other pump is waiting on. No Close
// frame is sent: the page learns of the end from its connection closing.
void close_both(tcp::socket& server, WebSocket& page) {
    boost::system::error_code ignored;
    server.close(ignored);
    beast::get_lowest_layer(page).socket().close(ignored);
}

// The relay's writes and its reads while data keeps coming are system calls made here, at once, rather than
// Asio operations: one of those completes through the context's queue, which costs a poll of the reactor
// (an epoll_wait) each time. Asio waits only when a socket has nothing to give or no room to take. Both
// sockets are in non-blocking mode already (Asio's own, set by the handshake and the connect); the flags of
// the calls say so once more, and leave the socket as it is.

// A completion condition that lets each write take all that is left: Asio's own stop at 64 KiB a call.
std::size_t all_that_is_left(const boost::system::error_code& error, std::size_t) {
    return error ? 0 : std::numeric_limits<std::size_t>::max();
}

// One system call that does not wait, retried when a signal interrupts it: the bytes it moved (0 at the
// end of the stream for a read), would_block when the socket had nothing to give or no room to take, or
// the error.
template <typename Call>
std::pair<boost::system::error_code, std::size_t> without_waiting(Call call) {
    for (;;) {
        ssize_t n = call();
        if (n >= 0) return {{}, static_cast<std::size_t>(n)};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {net::error::would_block, 0};
        return {boost::system::error_code(errno, boost::system::system_category()), 0};
    }
}

// One sendmsg of `buffers` (up to two). The descriptor is looked up for each call: a socket the other pump
// closed is -1 here.
std::pair<boost::system::error_code, std::size_t> send_now(tcp::socket& socket,
                                                           std::span<const net::const_buffer> buffers) {
    std::array<iovec, 2> iov{};
    for (std::size_t i = 0; i < buffers.size(); ++i)
        iov[i] = {const_cast<void*>(buffers[i].data()), buffers[i].size()};
    msghdr message{};
    message.msg_iov = iov.data();
    message.msg_iovlen = buffers.size();
    return without_waiting(
        [&] { return ::sendmsg(socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL); });
}

std::pair<boost::system::error_code, std::size_t> receive_now(tcp::socket& socket,
                                                              net::mutable_buffer buffer) {
    return without_waiting(
        [&] { return ::recv(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT); });
}

// Writes all of `buffers` to `stream` (the socket or the page's tcp_stream on it): at once as far as the
// socket takes them, the rest through Asio. False when the connection failed or was closed.
template <typename Stream>
net::awaitable<bool> write_whole(tcp::socket& socket, Stream& stream,
                                 std::span<const net::const_buffer> buffers) {
    std::size_t total = 0;
    for (const auto& b : buffers) total += b.size();
    auto [error, sent] = send_now(socket, buffers);
    if (error && error != net::error::would_block) co_return false;
    if (sent == total) co_return true;
    std::array<net::const_buffer, 2> rest{};
    std::size_t count = 0;
    for (const auto& b : buffers) {
        std::size_t skip = std::min(sent, b.size());
        sent -= skip;
        if (b.size() > skip) rest[count++] = b + skip;
    }
    auto [write_error, written] =
        co_await net::async_write(stream, std::span(rest.data(), count), all_that_is_left, use_nothrow);
    (void)written;
    co_return !write_error;
}

// The header of a final, unmasked binary frame of `length` bytes, in the shortest form RFC 6455 allows (as
// the WebSocket layer writes it).
struct FrameHeader {
    explicit FrameHeader(std::size_t length) {
        bytes[0] = 0x82;
        if (length < 126) {
            bytes[1] = static_cast<unsigned char>(length);
            size = 2;
        } else if (length <= 0xffff) {
            bytes[1] = 126;
            bytes[2] = static_cast<unsigned char>(length >> 8);
            bytes[3] = static_cast<unsigned char>(length);
            size = 4;
        } else {
            bytes[1] = 127;
            for (int i = 0; i < 8; ++i)
                bytes[2 + i] = static_cast<unsigned char>(std::uint64_t{length} >> (56 - 8 * i));
            size = 10;
        }
    }
    std::array<unsigned char, 10> bytes{};
    std::size_t size = 0;
};

// Sends `payload` to the page as one binary message of one frame. It waits while the WebSocket layer has a
// control frame partly written or waiting, and holds the gate while its own frame is partly written. False
// when the connection failed or was closed, or the layer has begun to close it (its Close frame went or is
// going out, and no data frame may follow that).
net::awaitable<bool> send_to_page(WebSocket& page, std::span<const unsigned char> payload) {
    PageStream& layer = page.next_layer();
    WriteGate& gate = layer.gate();
    tcp::socket& socket = layer.next_layer().socket();
    while (gate.closed_to_bridge()) {
        auto [ignored] = co_await gate.async_wait_release(use_nothrow);
        (void)ignored;
        if (!socket.is_open()) co_return false;
    }
    if (!page.is_open()) co_return false;
    FrameHeader header(payload.size());
    const std::array<net::const_buffer, 2> frame{net::buffer(header.bytes.data(), header.size),
                                                 net::buffer(payload)};
    // Held from here on: nothing else runs until write_whole waits for room, and from then on it must be.
    WriteGate::Hold hold(gate);
    co_return co_await write_whole(socket, layer.next_layer(), frame);
}

// How much the server-to-page pump relays at most while it keeps finding data at once, before it lets the
// context run whatever else is ready (the page-to-server pump, a pong). A turn costs a poll of the reactor,
// which would be a third of the system calls of a 64 KiB message if taken after each one; this bounds how
// long the page's input waits behind a stream from the server to four messages.
constexpr std::size_t kBytesPerTurn = 4 * kRelayBufferSize;

// Server to page: each read (up to kRelayBufferSize bytes) is one message, sent whole before the next read.
// After a read that filled the buffer the next one is tried at once; after a shorter one, which found the
// socket's data all taken, Asio waits for more (and other handlers run meanwhile).
net::awaitable<void> pump_server_to_page(tcp::socket& server, WebSocket& page) {
    auto buffer = std::make_unique<std::array<unsigned char, kRelayBufferSize>>();
    auto executor = co_await net::this_coro::executor;
    bool likely_more = false;
    std::size_t since_turn = 0;  // bytes relayed since other handlers last had the thread
    for (;;) {
        boost::system::error_code read_error;
        std::size_t n = 0;
        if (likely_more) std::tie(read_error, n) = receive_now(server, net::buffer(*buffer));
        if (!likely_more || read_error == net::error::would_block) {
            std::tie(read_error, n) = co_await server.async_read_some(net::buffer(*buffer), use_nothrow);
            since_turn = 0;
        }
        if (read_error || n == 0) break;
        if (!co_await send_to_page(page, std::span(buffer->data(), n))) break;
        likely_more = n == buffer->size();
        since_turn += n;
        if (since_turn >= kBytesPerTurn) {
            co_await net::post(executor, net::use_awaitable);
            since_turn = 0;
        }
    }
    close_both(server, page);
}

// Page to server: each binary message whole, in order, before the next is read.
net::awaitable<void> pump_page_to_server(WebSocket& page, tcp::socket& server) {
    beast::flat_buffer message;
    for (;;) {
        auto [read_error, n] = co_await page.async_read(message, use_nothrow);
        (void)n;
        if (read_error) break;
        // Text messages are not part of the byte stream; pings and pongs never reach here (the WebSocket
        // layer answers pings itself).
        if (page.got_binary() && message.size() > 0) {
            const net::const_buffer bytes = message.data();
            if (!co_await write_whole(server, server, std::span(&bytes, 1))) break;
        }
        message.consume(message.size());
    }
    close_both(server, page);
}

// Waits for the page: connections one at a time, each handshake bounded by the deadline as well.
net::awaitable<std::optional<WebSocket>> wait_for_page(VncProxy& proxy,
                                                       std::chrono::steady_clock::time_point deadline) {
    auto executor = co_await net::this_coro::executor;
    net::steady_timer timer(executor);
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
        timer.expires_at(deadline);
        auto next =
            co_await (proxy.listener.async_accept(executor, use_nothrow) || timer.async_wait(use_nothrow));
        if (next.index() == 1) co_return std::nullopt;  // the deadline passed first
        auto [accept_error, connection] = std::get<0>(std::move(next));
        if (accept_error) co_return std::nullopt;  // no retry: the listener is unusable
        if (platform::async::set_close_on_exec(connection)) continue;

        beast::tcp_stream stream(std::move(connection));
        stream.expires_at(deadline);
        auto page = co_await vnc_websocket_handshake(std::move(stream), proxy.expected_target);
        if (!page) continue;  // the connection is closed as the failed handshake drops it
        beast::get_lowest_layer(*page).expires_never();
        co_return std::move(*page);
    }
}

net::awaitable<void> bridge(VncProxy& proxy) {
    const auto deadline = std::chrono::steady_clock::now() + kPageWait;
    std::optional<WebSocket> page = co_await wait_for_page(proxy, deadline);
    if (!page) co_return;
    // Further connections stay in the listen queue, unanswered, until the listener closes at the end.

    auto executor = co_await net::this_coro::executor;
    tcp::socket server(executor);
    auto endpoints = co_await server_endpoints(proxy.server_address);
    if (co_await connect_to_server(server, endpoints)) {
        close_both(server, *page);
        co_return;
    }

    co_await (pump_server_to_page(server, *page) || pump_page_to_server(*page, server));
    close_both(server, *page);
}

// Registers the listener with `io` instead of the context it was opened on. False when that fails: the
// listener then stays with its own context, closed if it had already been taken off it, so that the task
// that gets it ends at its first accept.
bool move_listener(tcp::acceptor& listener, net::io_context& io) {
    boost::system::error_code error;
    const auto protocol = listener.local_endpoint(error).protocol();
    if (error) return false;
    const auto handle = listener.release(error);
    if (error) return false;
    tcp::acceptor moved(io);
    moved.assign(protocol, handle, error);
    if (error) {
        ::close(handle);
        return false;
    }
    listener = std::move(moved);
    return true;
}

// vnc_proxy_task lets nothing escape, so an exception out of the context is a broken invariant.
void run_bridge_context(net::io_context& io) {
    platform::run_or_abort("VNC bridge", [&io] { io.run(); });
}

}  // namespace

net::awaitable<void> vnc_proxy_task(VncProxy proxy) {
    try {
        co_await bridge(proxy);
    } catch (...) {
        // Only an allocation can fail here; the end below must still run, so that the profile can be
        // started again.
    }
    sessions_remove(sessions_state(*proxy.app), proxy.profile_id);
    boost::system::error_code ignored;
    proxy.listener.close(ignored);
}

void spawn_vnc_proxy(VncProxy proxy) {
    // Each bridge runs on an io_context of its own, served by one thread of its own: its two pumps and its
    // end never run at once without a strand, and a relayed message does not hop between threads on its way.
    // The thread ends once the task has ended and left the context without work.
    auto io = std::make_shared<net::io_context>(1);
    auto starting = net::make_work_guard(*io);
    bool own_thread = false;
    try {
        std::thread([io] { run_bridge_context(*io); }).detach();
        own_thread = true;
    } catch (const std::system_error&) {
        // No thread to be had: the shared runtime carries this bridge instead.
    }
    if (own_thread && move_listener(proxy.listener, *io)) {
        net::co_spawn(*io, vnc_proxy_task(std::move(proxy)), net::detached);
    } else {
        net::co_spawn(net::make_strand(platform::async::runtime().io()), vnc_proxy_task(std::move(proxy)),
                      net::detached);
    }
}

}  // namespace velmora::sessions::vnc
