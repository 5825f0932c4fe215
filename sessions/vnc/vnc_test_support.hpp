// Test helpers for the VNC bridge: an application handle that carries only Sessions, plain loopback sockets
// with bounded waits, and a WebSocket client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <tl/expected.hpp>

#include "platform/shell/shell.hpp"
#include "sessions/rdp/testing/rdp_test_support.hpp"
#include "sessions/session_registry.hpp"

namespace velmora::sessions::vnc::testing {

using namespace std::chrono_literals;

// The application handle as the bridge sees it (Sessions and nothing else) and the bounded poll are the
// session tests' shared ones.
using rdp::testing::eventually;
using rdp::testing::new_sessions_shell;
using rdp::testing::registered;
using rdp::testing::registry;
using rdp::testing::TestShell;

// One plain loopback TCP connection with bounded waits: the bytes of the handshake exactly as written, and
// the VNC server's side of a bridge. Close-on-exec, as a peer in another process would be: a program the
// code under test starts must not hold the test's ends open.
class RawConnection {
public:
    explicit RawConnection(int fd = -1) : fd_(fd) {}
    ~RawConnection() { close(); }
    RawConnection(RawConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    RawConnection& operator=(RawConnection&& other) noexcept {
        close();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }

    // Connects to 127.0.0.1:`port`; an unconnected object when that fails.
    static RawConnection connect_to(std::uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopback(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return RawConnection();
        }
        return RawConnection(fd);
    }

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void shutdown_send() { ::shutdown(fd_, SHUT_WR); }

    bool send(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    struct Received {
        std::string bytes;
        bool closed = false;  // the peer closed (end of stream or reset) within the wait
    };
    // Reads until the peer closes, `want` bytes have come, nothing more has come for `quiet`, or `limit`
    // has passed.
    Received read(std::size_t want = SIZE_MAX, std::chrono::milliseconds quiet = 10s,
                  std::chrono::milliseconds limit = 30s) {
        Received out;
        auto end = std::chrono::steady_clock::now() + limit;
        char buffer[65536];
        while (out.bytes.size() < want) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left <= 0ms) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::min(left, quiet).count())) <= 0) break;
            std::size_t room = std::min(sizeof buffer, want - out.bytes.size());
            ssize_t n = ::recv(fd_, buffer, room, 0);
            if (n <= 0) {
                out.closed = true;
                break;
            }
            out.bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Reads until `terminator` has arrived (the end of a response head) or the wait ends.
    std::string read_until(std::string_view terminator, std::chrono::milliseconds limit = 10s) {
        std::string out;
        auto end = std::chrono::steady_clock::now() + limit;
        char c;
        while (out.find(terminator) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            if (::recv(fd_, &c, 1, 0) != 1) break;
            out.push_back(c);
        }
        return out;
    }

    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return addr;
    }

private:
    int fd_ = -1;
};

// A listening socket on 127.0.0.1 at a port the system picks: the VNC server of a test.
class RawListener {
public:
    RawListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = RawConnection::loopback(0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 64);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~RawListener() { ::close(fd_); }
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    std::uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // The next connection, or an unconnected object when none came within `limit`.
    RawConnection accept(std::chrono::milliseconds limit = 10s) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return RawConnection();
        return RawConnection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
inline std::uint16_t closed_port() {
    RawListener l;
    return l.port();
}

// An opening request for `target` with every field a WebSocket server needs.
inline std::string upgrade_request(std::string_view target, std::string_view extra_fields = "") {
    std::string r = "GET " + std::string(target) + " HTTP/1.1\r\n";
    r += "Host: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n";
    r += "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    r += extra_fields;
    r += "\r\n";
    return r;
}
// The accept value RFC 6455 gives for the key above.
inline constexpr std::string_view kSampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// A WebSocket client written on plain sockets, independent of the library the bridge uses: a second
// implementation to check the bridge's framing against, and a sink fast enough not to be what is measured.
// Sending and receiving may run on two threads at once.
class RawWebSocket {
public:
    // Connects to 127.0.0.1:`port` and runs the opening handshake for `target`; unconnected on failure.
    static RawWebSocket open(std::uint16_t port, const std::string& target) {
        RawWebSocket ws;
        ws.connection_ = RawConnection::connect_to(port);
        if (!ws.connection_.connected() || !ws.connection_.send(upgrade_request(target))) return RawWebSocket();
        std::string head = ws.connection_.read_until("\r\n\r\n");
        if (head.rfind("HTTP/1.1 101 ", 0) != 0) return RawWebSocket();
        return ws;
    }
    bool connected() const { return connection_.connected(); }
    RawConnection& connection() { return connection_; }

    // One masked frame with the opcode (2 binary, 1 text), final.
    bool send_frame(std::string_view payload, unsigned char opcode = 2) {
        std::string frame;
        frame.reserve(payload.size() + 14);
        frame.push_back(static_cast<char>(0x80 | opcode));
        if (payload.size() < 126) {
            frame.push_back(static_cast<char>(0x80 | payload.size()));
        } else if (payload.size() <= 0xffff) {
            frame.push_back(static_cast<char>(0x80 | 126));
            frame.push_back(static_cast<char>(payload.size() >> 8));
            frame.push_back(static_cast<char>(payload.size() & 0xff));
        } else {
            frame.push_back(static_cast<char>(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
        }
        const unsigned char mask[4] = {0x5a, 0xc3, 0x19, 0xe7};
        frame.append(reinterpret_cast<const char*>(mask), 4);
        std::size_t start = frame.size();
        frame.append(payload);
        for (std::size_t i = 0; i < payload.size(); ++i) frame[start + i] = static_cast<char>(frame[start + i] ^ mask[i & 3]);
        return connection_.send(frame);
    }

    struct Frame {
        unsigned char opcode = 0;
        bool fin = false;
        std::string_view payload;  // valid until the next read
    };
    // The next frame from the server (which never masks), or none at the end of the connection.
    std::optional<Frame> read_frame() {
        if (!fill(2)) return std::nullopt;
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in_[pos_ + i]); };
        Frame f;
        f.fin = (byte(0) & 0x80) != 0;
        f.opcode = byte(0) & 0x0f;
        if (byte(1) & 0x80) return std::nullopt;  // a masked frame from a server is a protocol error
        std::uint64_t length = byte(1) & 0x7f;
        std::size_t header = 2;
        if (length == 126) {
            if (!fill(4)) return std::nullopt;
            length = (std::uint64_t(byte(2)) << 8) | byte(3);
            header = 4;
        } else if (length == 127) {
            if (!fill(10)) return std::nullopt;
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | byte(2 + i);
            header = 10;
        }
        if (!fill(header + length)) return std::nullopt;
        f.payload = std::string_view(in_.data() + pos_ + header, length);
        pos_ += header + length;
        return f;
    }

private:
    // Makes `n` unread bytes available from pos_.
    bool fill(std::size_t n) {
        if (in_.size() - pos_ >= n) return true;
        in_.erase(0, pos_);
        pos_ = 0;
        scratch_.resize(1 << 20);
        while (in_.size() < n) {
            pollfd p{connection_.fd(), POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) return false;
            ssize_t got = ::recv(connection_.fd(), scratch_.data(), scratch_.size(), 0);
            if (got <= 0) return false;
            in_.append(scratch_.data(), static_cast<std::size_t>(got));
        }
        return true;
    }

    RawConnection connection_;
    std::string in_;
    std::size_t pos_ = 0;
    std::vector<char> scratch_;
};

// A WebSocket client of its own io_context, used from the test thread (blocking calls, socket timeouts so
// that no read waits without bound).
class PageClient {
public:
    PageClient() : socket_(io_) {}

    // Connects and runs the opening handshake for `target`; false when the handshake fails.
    bool open(std::uint16_t port, const std::string& target) {
        boost::system::error_code ec;
        boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
        socket_.next_layer().connect(endpoint, ec);
        if (ec) return false;
        timeval tv{30, 0};
        ::setsockopt(socket_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(socket_.next_layer().native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        socket_.handshake("127.0.0.1:" + std::to_string(port), target, ec);
        return !ec;
    }
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws() { return socket_; }

    // Reads one message: its bytes, or the error that ended the connection.
    tl::expected<std::string, boost::system::error_code> read_message() {
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        socket_.read(buffer, ec);
        if (ec) return tl::unexpected(ec);
        return boost::beast::buffers_to_string(buffer.data());
    }
    bool send_binary(std::string_view bytes) {
        boost::system::error_code ec;
        socket_.binary(true);
        socket_.write(boost::asio::buffer(bytes.data(), bytes.size()), ec);
        return !ec;
    }
    bool send_text(std::string_view text) {
        boost::system::error_code ec;
        socket_.text(true);
        socket_.write(boost::asio::buffer(text.data(), text.size()), ec);
        return !ec;
    }

private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> socket_;
};

}  // namespace velmora::sessions::vnc::testing
