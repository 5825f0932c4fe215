#include "sessions/vnc/vnc_bridge.hpp"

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
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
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

net::awaitable<void> pump_server_to_page(tcp::socket& server, WebSocket& page) {
    auto buffer = std::make_unique<std::array<unsigned char, kRelayBufferSize>>();
    for (;;) {
        auto [read_error, n] = co_await server.async_read_some(net::buffer(*buffer), use_nothrow);
        if (read_error || n == 0) break;
        auto [write_error, sent] = co_await page.async_write(net::buffer(buffer->data(), n), use_nothrow);
        (void)sent;
        if (write_error) break;
    }
    close_both(server, page);
}

net::awaitable<void> pump_page_to_server(WebSocket& page, tcp::socket& server) {
    beast::flat_buffer message;
    for (;;) {
        auto [read_error, n] = co_await page.async_read(message, use_nothrow);
        (void)n;
        if (read_error) break;
        // Text messages are not part of the byte stream; pings and pongs never reach here (the WebSocket
        // layer answers pings itself).
        if (page.got_binary() && message.size() > 0) {
            auto [write_error, written] = co_await net::async_write(server, message.data(), use_nothrow);
            if (write_error || written == 0) break;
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

    page->binary(true);
    page->auto_fragment(false);  // one read from the server, one frame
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
