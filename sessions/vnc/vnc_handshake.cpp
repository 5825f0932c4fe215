/*
 * Runs the server side of the page's WebSocket upgrade. It reads one HTTP request from the
 * accepted stream and drops any request that is not a proper upgrade, without an answer. It then
 * cuts the target down to its path and query and compares that with the expected token target. A
 * wrong target gets kRefusalResponse, and only a match is accepted as a WebSocket. Each failure is
 * returned as a HandshakeFailure rather than thrown.
 */
#include "sessions/vnc/vnc_handshake.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace velmora::sessions::vnc {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// With this token, a failed operation hands back its error code in a tuple instead of throwing, so
// each failure can be turned into a HandshakeFailure.
constexpr auto use_nothrow = net::as_tuple(net::use_awaitable);

// The platform's accept writes its own error response for a request it finds unfit; every request that it
// would refuse is turned away here first, unanswered. Host and the key's size are the RFC's rules that
// the list of this bridge does not name but the platform enforces.
constexpr std::size_t kMaxKeySize = 24;

bool is_websocket_request(const http::request<http::empty_body>& req) {
    if (req.method() != http::verb::get || req.version() < 11) return false;
    if (req.find(http::field::host) == req.end()) return false;
    auto connection = req.find(http::field::connection);
    // token_list matches "upgrade" as one comma-separated item, so "keep-alive, Upgrade" passes
    // and "close" does not.
    if (connection == req.end() || !http::token_list{connection->value()}.exists("upgrade")) return false;
    auto upgrade = req.find(http::field::upgrade);
    if (upgrade == req.end() || !beast::iequals(upgrade->value(), "websocket")) return false;
    auto version = req.find(http::field::sec_websocket_version);
    if (version == req.end() || version->value() != "13") return false;
    auto key = req.find(http::field::sec_websocket_key);
    return key != req.end() && !key->value().empty() && key->value().size() <= kMaxKeySize;
}

bool is_scheme_char(char c, bool first) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<std::string_view> request_path_and_query(std::string_view target) {
    if (!target.empty() && target.front() == '/') return target;
    // Absolute form: scheme "://" authority, then the path and query.
    std::size_t colon = target.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!is_scheme_char(target[i], i == 0)) return std::nullopt;
    }
    if (target.substr(colon + 1, 2) != "//") return std::nullopt;
    std::string_view rest = target.substr(colon + 3);
    std::size_t path_start = rest.find_first_of("/?#");
    if (path_start == std::string_view::npos) return std::string_view("/");
    return rest.substr(path_start);
}

// Every byte pair's XOR is ORed in, whatever position first differs. The volatile accumulator
// keeps the loop from being cut short. Only unequal lengths return early.
bool same_bytes_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

net::awaitable<tl::expected<WebSocket, HandshakeFailure>> vnc_websocket_handshake(beast::tcp_stream stream,
                                                                                   std::string expected_target) {
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    auto [read_error, read_bytes] = co_await http::async_read(stream, buffer, parser, use_nothrow);
    (void)read_bytes;
    if (read_error) {
        // Any code in Beast's HTTP category counts as InvalidRequest, not only bad_target; this
        // includes a stream that ends before a full header. Socket errors count as IoError.
        bool malformed = read_error.category() == http::make_error_code(http::error::bad_target).category();
        co_return tl::unexpected(malformed ? HandshakeFailure::InvalidRequest : HandshakeFailure::IoError);
    }
    http::request<http::empty_body> request = parser.release();
    if (!is_websocket_request(request)) co_return tl::unexpected(HandshakeFailure::InvalidRequest);

    auto path_and_query = request_path_and_query(request.target());
    bool accepted = path_and_query && same_bytes_constant_time(*path_and_query, expected_target);
    expected_target.clear();
    // A missing path, as from the authority form, is refused the same way as a wrong token.
    if (!accepted) {
        auto [write_error, written] = co_await net::async_write(stream, net::buffer(kRefusalResponse), use_nothrow);
        (void)written;
        co_return tl::unexpected(write_error ? HandshakeFailure::IoError : HandshakeFailure::RefusedTarget);
    }

    // A later HTTP/1.x is answered as 1.1, the version whose upgrade this is.
    request.version(11);
    WebSocket socket(std::move(stream));
    // The field value as RFC 6455 spells it; the platform's own is lower case.
    socket.set_option(beast::websocket::stream_base::decorator(
        [](beast::websocket::response_type& response) { response.set(http::field::connection, "Upgrade"); }));
    // The request is already parsed, so the accept only writes the 101 response with the decorated
    // Connection field.
    auto [accept_error] = co_await socket.async_accept(request, use_nothrow);
    if (accept_error) co_return tl::unexpected(HandshakeFailure::IoError);
    co_return socket;
}

}  // namespace velmora::sessions::vnc
