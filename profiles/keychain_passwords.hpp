// Passwords of a profile in the keychain: the session password (which the page also uses as the VNC
// password) and the RD-gateway password, one item per profile and kind, with the profile id as account.
// Passwords never go into the profile file.
//
// Every operation here uses the process's keychain, platform::keychain::process_keychain(): the Secret
// Service of the session bus unless start-up or a test has put another keychain in its place.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace velmora::profiles {

inline constexpr std::string_view kPasswordService = "com.quarnel.velmora.password";
inline constexpr std::string_view kGatewayService = "com.quarnel.velmora.gateway";
// Only ever deleted (with its profile); nothing writes or reads it any more.
inline constexpr std::string_view kObjectStorageService = "com.quarnel.velmora.object-storage";

// A stored text, none, or an error text.
using OptionalTextResult = tl::expected<std::optional<std::string>, std::string>;
using JsonResult = tl::expected<nlohmann::json, std::string>;

// The id unchanged when it can serve as a keychain account: not empty after trimming and without white
// space anywhere. Otherwise "err.badProfileId".
tl::expected<std::string, std::string> check_profile_id(std::string_view id);

// The stored login or gateway password of the profile; none when there is no item or the keychain fails
// in any way (a read never reports a keychain error). A stored value that is not UTF-8 gives the plain
// text "Ungültiges Kennwort im Schlüsselbund". Used by the RDP launcher for FreeRDP's arguments.
OptionalTextResult read_login_password(std::string_view id);
OptionalTextResult read_gateway_password(std::string_view id);

// The reply of an optional-text operation: none as JSON null, a text as a JSON string, an error as the
// command's error.
JsonResult reply_optional_text(OptionalTextResult result);

// The six password operations, with their arguments already read. save refuses an empty password or one
// holding a line break ("err.emptyPassword") and reports a failing keychain as "err.keychain" with the
// keychain's message; forget treats a missing item as success.
JsonResult save_password(std::string_view profile_id, std::string_view password);
JsonResult load_password(std::string_view profile_id);
JsonResult forget_password(std::string_view profile_id);
JsonResult save_gateway_password(std::string_view profile_id, std::string_view password);
JsonResult load_gateway_password(std::string_view profile_id);
JsonResult forget_gateway_password(std::string_view profile_id);

// Deletes the profile's items of the three services, in the order session, gateway, object storage,
// ignoring every outcome. An id unfit for the keychain deletes nothing.
void delete_keychain_items(std::string_view profile_id);

}  // namespace velmora::profiles
