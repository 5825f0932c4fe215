/*
 * Starts a VNC session in a fixed order: the profile's kind, its validation, 32 bytes of token
 * from the random device, the Sessions entry, then a loopback listener whose port goes into the
 * reply. The token is read before Sessions is touched, so a failing device leaves no entry; once
 * the entry is inserted, both later failures remove it again. Every I/O failure becomes the
 * kVncProxyStart key joined to the error's text through proxy_start_error. The listener, the
 * target and the server address go to spawn_vnc_proxy, and the reply's URL carries that same
 * target.
 */
#include "sessions/vnc/vnc_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <cerrno>

#include "platform/async/async_runtime.hpp"
#include "platform/async/close_on_exec.hpp"
#include "platform/host/host_paths.hpp"
#include "profiles/error_text.hpp"
#include "profiles/text_rules.hpp"
#include "profiles/validation.hpp"
#include "sessions/session_registry.hpp"
#include "sessions/vnc/vnc_bridge.hpp"

namespace velmora::sessions::vnc {
namespace {

namespace net = boost::asio;
using net::ip::tcp;

std::string proxy_start_error(profiles::IoError error) {
    return profiles::keyed_error_io(keys::kVncProxyStart, std::move(error));
}

// System-category codes are rebuilt from their errno value, so a listener failure reads like any
// other OS error; codes of other categories are kept as they are.
std::string proxy_start_error(const boost::system::error_code& error) {
    if (error.category() == boost::system::system_category()) {
        return proxy_start_error(profiles::IoError::from_errno(error.value()));
    }
    return proxy_start_error(profiles::IoError(std::error_code(error)));
}

// The listener on 127.0.0.1 at a port the system picks, registered with the runtime.
tl::expected<tcp::acceptor, boost::system::error_code> open_listener() {
    boost::system::error_code error;
    // Port 0: the system picks a free port, which the caller reads back with local_endpoint.
    tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
    tcp::acceptor listener(platform::async::runtime().io());
    // Each step runs only when the ones before succeeded, so the error returned is the first
    // failure.
    error = platform::async::open_close_on_exec(listener, endpoint.protocol());
    if (!error) listener.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) listener.bind(endpoint, error);
    if (!error) listener.listen(net::socket_base::max_listen_connections, error);
    if (error) return tl::unexpected(error);
    return listener;
}

}  // namespace

tl::expected<SessionToken, std::string> read_session_token(const std::filesystem::path& random_device) {
    int fd;
    // Retried while a signal interrupts the open; any other failure returns at once, before there
    // is a descriptor to close.
    do {
        fd = ::open(random_device.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return tl::unexpected(proxy_start_error(profiles::IoError::last_os_error()));

    SessionToken token{};
    std::size_t filled = 0;
    std::optional<profiles::IoError> failure;
    // A short read only advances filled: a source handing over 5 bytes and then 27 is read twice,
    // reaching 5 and then 32.
    while (filled < token.size()) {
        ssize_t n = ::read(fd, token.data() + filled, token.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failure = profiles::IoError::last_os_error();
            break;
        }
        // End of file before 32 bytes fails the start instead of leaving the rest of the token
        // zero.
        if (n == 0) {
            failure = profiles::IoError::other("unexpected end of file");
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // The descriptor was closed just above, on the failing path as well as on success.
    if (failure) return tl::unexpected(proxy_start_error(std::move(*failure)));
    return token;
}

std::string token_hex(const SessionToken& token) {
    // For byte 0x3c, byte >> 4 is 3 and byte & 0x0f is 12, giving "3c"; 32 bytes always give 64
    // characters.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(token.size() * 2);
    for (std::uint8_t byte : token) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0f]);
    }
    return hex;
}

std::string vnc_server_address(const profiles::RemoteProfile& profile) {
    std::string host(profiles::trim(profile.host));
    // fe80::1 becomes [fe80::1]; a host already starting with '[' is kept, and a name or IPv4
    // address has no ':' to trigger it.
    if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
    return host + ":" + std::to_string(profile.vnc_port);
}

tl::expected<nlohmann::json, std::string> start_vnc_session(platform::shell::Shell& app,
                                                            const profiles::RemoteProfile& profile,
                                                            const std::filesystem::path& random_device) {
    // The kind comes first: another kind's profile gets this answer even when it would not validate.
    if (profile.protocol != profiles::ConnectionProtocol::Vnc) {
        return tl::unexpected(std::string(keys::kVncProfileRequired));
    }
    // The validation's own error text is passed on unchanged.
    if (auto valid = profiles::validate_profile(profile); !valid) return tl::unexpected(valid.error());

    // Read before the Sessions entry, so a missing or short device never leaves an entry behind.
    auto token = read_session_token(random_device);
    if (!token) return tl::unexpected(token.error());
    const std::string token_text = token_hex(*token);
    // Only the hex text is used from here on; the raw bytes are zeroed.
    token->fill(0);

    Sessions& sessions = sessions_state(app);
    // Present also covers an id held by an RDP launch, since both kinds share this registry.
    if (sessions_try_insert(sessions, profile.id) == InsertOutcome::Present) {
        // The entry is another session's: it stays.
        return tl::unexpected(std::string(keys::kVncAlreadyRunning));
    }
    auto listener = open_listener();
    if (!listener) {
        // The entry inserted just above is removed so that the profile can be started again.
        sessions_remove(sessions, profile.id);
        return tl::unexpected(proxy_start_error(listener.error()));
    }
    boost::system::error_code error;
    // The port is read now, before the listener is moved into the proxy.
    tcp::endpoint local = listener->local_endpoint(error);
    if (error) {
        sessions_remove(sessions, profile.id);
        return tl::unexpected(proxy_start_error(error));
    }

    const std::string target = "/?token=" + token_text;
    spawn_vnc_proxy(VncProxy{std::move(*listener), target, vnc_server_address(profile), profile.id, &app});
    // The reply and the bridge share one target string, so the URL's token is exactly what the
    // bridge will accept.
    return nlohmann::json{{"websocketUrl", "ws://127.0.0.1:" + std::to_string(local.port()) + target}};
}

tl::expected<nlohmann::json, std::string> start_vnc_session(platform::shell::Shell& app,
                                                            const profiles::RemoteProfile& profile) {
    // The default device path comes from the host's paths.
    return start_vnc_session(app, profile, platform::host::host_paths().urandom);
}

}  // namespace velmora::sessions::vnc
