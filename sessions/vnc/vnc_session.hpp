// Starting a VNC session: the profile's checks, a one-time session token, the Sessions entry and a loopback
// listener handed to a new bridge, answered with the WebSocket URL the page's VNC client opens.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "platform/shell/shell.hpp"
#include "profiles/remote_profile.hpp"

namespace velmora::sessions::vnc {

namespace keys {
inline constexpr std::string_view kVncProfileRequired = "err.vncProfileRequired";
inline constexpr std::string_view kVncAlreadyRunning = "err.vncAlreadyRunning";
inline constexpr std::string_view kVncProxyStart = "err.vncProxyStart";
}  // namespace keys

using SessionToken = std::array<std::uint8_t, 32>;

// Runs on a worker of the asynchronous runtime. The reply is {"websocketUrl": "ws://127.0.0.1:<port>/?token=
// <token>"}, or an error text. `random_device` is where the token's bytes are read from.
tl::expected<nlohmann::json, std::string> start_vnc_session(platform::shell::Shell& app,
                                                            const profiles::RemoteProfile& profile,
                                                            const std::filesystem::path& random_device);
tl::expected<nlohmann::json, std::string> start_vnc_session(platform::shell::Shell& app,
                                                            const profiles::RemoteProfile& profile);

// Exactly 32 bytes from `random_device`, read on through short reads and interrupted ones; an I/O error's
// text when it cannot be opened or read or ends early.
tl::expected<SessionToken, std::string> read_session_token(const std::filesystem::path& random_device);

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string token_hex(const SessionToken& token);

// "host:port" of the profile's VNC server: the trimmed host, in brackets when it holds ":" and has none yet.
std::string vnc_server_address(const profiles::RemoteProfile& profile);

}  // namespace velmora::sessions::vnc
