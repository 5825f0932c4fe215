// The FreeRDP argument list of an RDP profile, one argument per line of the client's standard input, the
// two keychain passwords included; and the session's display name, which is also its window title.
#pragma once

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

// Only for a profile that passed validation as RDP. Reads the gateway password (gateway on) and then the
// login password from the keychain; a read error or a password with a line break ends the list with that
// error text. The list holds the passwords in clear and must go nowhere but to the client's input.
tl::expected<std::vector<std::string>, std::string> freerdp_arguments(const profiles::RemoteProfile& profile,
                                                                      RdpBackend backend);

}  // namespace velmora::sessions::rdp
