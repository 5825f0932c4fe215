// Sockets of the runtime that no started program inherits. Asio opens and accepts sockets without
// close-on-exec; these open them with the flag from the start, and set it on what Asio has accepted.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace velmora::platform::async {

// Opens `acceptor` (closed) for `protocol` with a close-on-exec socket.
boost::system::error_code open_close_on_exec(boost::asio::ip::tcp::acceptor& acceptor,
                                             const boost::asio::ip::tcp& protocol);

// Opens `socket` (closed) for `protocol` with a close-on-exec socket, ready to connect.
boost::system::error_code open_close_on_exec(boost::asio::ip::tcp::socket& socket,
                                             const boost::asio::ip::tcp& protocol);

// Sets close-on-exec on a socket Asio has made itself (an accepted connection).
boost::system::error_code set_close_on_exec(boost::asio::ip::tcp::socket& socket);

}  // namespace velmora::platform::async
