// The FreeRDP argument list of an RDP profile, one argument per line of the client's standard input, the
// two keychain passwords included; and the session's display name, which is also its window title.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "profiles/remote_profile.hpp"
#include "sessions/rdp/freerdp_search.hpp"

namespace velmora::sessions::rdp {

// The trimmed name with control characters as blanks, trimmed again; the trimmed host when that is empty.
std::string session_display_name(const profiles::RemoteProfile& profile);

// A backslash before each '"', '\'', ',' and '\\', so a value cannot end or split a gateway part.
std::string escape_gateway_value(std::string_view text);

// Overwrites the text's whole buffer, the bytes a move or a shortening left behind included.
void wipe_secret(std::string& text);

// The keychain passwords of one argument list, in clear; wiped when they go.
struct RdpPasswords {
    std::optional<std::string> gateway;  // read only with the gateway on
    std::optional<std::string> login;

    RdpPasswords() = default;
    RdpPasswords(RdpPasswords&&) = default;
    RdpPasswords& operator=(RdpPasswords&&) = delete;  // would drop the old texts unwiped
    RdpPasswords(const RdpPasswords&) = delete;
    RdpPasswords& operator=(const RdpPasswords&) = delete;
    ~RdpPasswords();
};

// Reads what the argument list of the profile needs from the keychain, in the list's order: the gateway
// password (gateway on only), then the login password. A read error, or a stored password with a line
// break, ends the reads with that error text.
tl::expected<RdpPasswords, std::string> read_rdp_passwords(const profiles::RemoteProfile& profile);

// Only for a profile that passed validation as RDP, with its passwords as read_rdp_passwords gave them. The
// list holds the passwords in clear and must go nowhere but to the client's input.
std::vector<std::string> freerdp_arguments(const profiles::RemoteProfile& profile, RdpBackend backend,
                                           const RdpPasswords& passwords);

}  // namespace velmora::sessions::rdp
