// The VNC bridge: one detached task per started session that waits for the page's WebSocket connection with
// the session token, connects to the profile's VNC server and relays the byte stream both ways.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>

#include "platform/shell/shell.hpp"

namespace velmora::sessions::vnc {

// How long a bridge waits for the page; the handshake of a connection accepted in time is bounded by the same
// instant.
inline constexpr std::chrono::seconds kPageWait{20};

// Reads from the VNC server take at most this many bytes, and each read becomes one WebSocket message.
inline constexpr std::size_t kRelayBufferSize = 65536;

struct VncProxy {
    boost::asio::ip::tcp::acceptor listener;  // on 127.0.0.1, opened on any io_context (the bridge moves it)
    std::string expected_target;              // "/?token=" and the session token
    std::string server_address;               // "host:port", an IPv6 host in brackets
    std::string profile_id;                   // this bridge's key in Sessions
    platform::shell::Shell* app;              // reaches Sessions at the end
};

// Starts vnc_proxy_task and returns at once; nothing keeps a handle to the task. The task runs on a
// single-threaded io_context with a thread of its own, which both end with the task; name lookups still go to
// the runtime's blocking pool.
void spawn_vnc_proxy(VncProxy proxy);

// The task body: ends by itself on every path, and on every path removes the profile id from Sessions.
boost::asio::awaitable<void> vnc_proxy_task(VncProxy proxy);

}  // namespace velmora::sessions::vnc
