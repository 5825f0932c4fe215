// The server side of the WebSocket opening handshake on a bridge connection, with the one decision the
// bridge adds to it: the request must name exactly this bridge's target, which carries the session token.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "sessions/vnc/page_stream.hpp"

namespace velmora::sessions::vnc {

// The page's WebSocket over a layer that lets the bridge write data frames to the socket itself.
using WebSocket = boost::beast::websocket::stream<PageStream>;

enum class HandshakeFailure {
    InvalidRequest,  // unreadable, malformed or not a WebSocket opening request: nothing was answered
    RefusedTarget,   // the target did not carry this bridge's token: the refusal was written
    IoError,         // reading or writing failed (a passed deadline of the stream included)
};

// The refusal: status line, empty line and body, with no header field at all.
inline constexpr std::string_view kRefusalResponse = "HTTP/1.1 403 Forbidden\r\n\r\nInvalid VNC session token";

// Reads the opening request from `stream` and answers it: the standard response when it is a valid
// WebSocket request for `expected_target`, the refusal when its target is another, nothing when it is not a
// valid WebSocket request. Sets no time limit of its own: the caller bounds it through the stream's expiry.
boost::asio::awaitable<tl::expected<WebSocket, HandshakeFailure>> vnc_websocket_handshake(
    boost::beast::tcp_stream stream, std::string expected_target);

// The path-and-query of a request target: the whole of an origin-form target, the part from the path on of
// an absolute-form one ("/" when that part is empty), none for any other form (authority form included).
std::optional<std::string_view> request_path_and_query(std::string_view target);

// Byte-exact equality whose time depends only on the lengths, not on where the texts differ: the expected
// text is a secret, and an early exit would tell a prober how much of a guess was right.
bool same_bytes_constant_time(std::string_view a, std::string_view b);

}  // namespace velmora::sessions::vnc
