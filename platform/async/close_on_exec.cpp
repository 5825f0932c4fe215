/*
 * Gives runtime TCP sockets close-on-exec. The two open functions create the descriptor with
 * SOCK_CLOEXEC and hand it to a closed Asio acceptor or socket. set_close_on_exec adds FD_CLOEXEC
 * to a descriptor that Asio has already made. Failures come back as error codes built from errno
 * rather than as exceptions.
 */
#include "platform/async/close_on_exec.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::platform::async {
namespace {

namespace net = boost::asio;
using net::ip::tcp;

boost::system::error_code last_error() {
    return {errno, boost::system::system_category()};
}

// A new socket with the flag set atomically, so that no program started meanwhile gets it.
template <typename Socket>
boost::system::error_code open_flagged(Socket& socket, const tcp& protocol) {
    const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) return last_error();
    boost::system::error_code error;
    // If Asio refuses the descriptor, it is closed here so that it does not leak, and the socket
    // stays closed.
    socket.assign(protocol, fd, error);
    if (error) ::close(fd);
    return error;
}

}  // namespace

boost::system::error_code open_close_on_exec(tcp::acceptor& acceptor, const tcp& protocol) {
    return open_flagged(acceptor, protocol);
}

boost::system::error_code open_close_on_exec(tcp::socket& socket, const tcp& protocol) {
    return open_flagged(socket, protocol);
}

boost::system::error_code set_close_on_exec(tcp::socket& socket) {
    const int fd = socket.native_handle();
    // A read-modify-write, so descriptor flags other than FD_CLOEXEC are kept.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return last_error();
    return {};
}

}  // namespace velmora::platform::async
