/*
 * Keeps login, gateway and object-storage secrets in the process keychain, each under its own
 * service name, with the checked profile id as the account. Every call validates the id before it
 * touches the keychain. Saves and removals answer with JSON null, or with a keyed error built from
 * the keychain's status. Reads give the password, nothing, or an error, and the load replies turn
 * that into a JSON string or null.
 */
#include "profiles/keychain_passwords.hpp"

#include "platform/keychain/keychain.hpp"
#include "profiles/error_text.hpp"
#include "profiles/text_rules.hpp"
#include "profiles/utf8.hpp"

namespace velmora::profiles {
namespace {

namespace kc = platform::keychain;

// This is the in-place form of a keyed error: the key, one separator, then the keychain's status
// text as the detail.
std::string keychain_error(const kc::Outcome& failure) {
    std::string text(keys::kKeychain);
    text += kDetailSeparator;
    text += kc::status_text(failure);
    return text;
}

// The id is checked before the password, so a bad id wins over a bad password. An empty password
// and one holding CR or LF both get the same key.
JsonResult save_in(std::string_view service, std::string_view profile_id, std::string_view password) {
    auto account = check_profile_id(profile_id);
    if (!account) return tl::unexpected(std::move(account.error()));
    if (password.empty() || password.find_first_of("\r\n") != std::string_view::npos)
        return tl::unexpected(std::string(keys::kEmptyPassword));
    const kc::Outcome outcome = kc::process_keychain()->set(service, *account, password);
    if (outcome.status != kc::Status::Success) return tl::unexpected(keychain_error(outcome));
    return nullptr;
}

// Any status other than Success gives "no password" rather than an error. Stored bytes that are
// not valid UTF-8 give a plain text error.
OptionalTextResult read_from(std::string_view service, std::string_view id) {
    auto account = check_profile_id(id);
    if (!account) return tl::unexpected(std::move(account.error()));
    kc::ReadOutcome read = kc::process_keychain()->get(service, *account);
    if (read.outcome.status != kc::Status::Success) return std::nullopt;
    if (!is_valid_utf8(read.bytes)) return tl::unexpected(std::string(keys::kInvalidKeychainPassword));
    return std::optional<std::string>(std::move(read.bytes));
}

// Only Status::Failure is reported as an error; every other status returns JSON null.
JsonResult forget_in(std::string_view service, std::string_view profile_id) {
    auto account = check_profile_id(profile_id);
    if (!account) return tl::unexpected(std::move(account.error()));
    const kc::Outcome outcome = kc::process_keychain()->remove(service, *account);
    if (outcome.status == kc::Status::Failure) return tl::unexpected(keychain_error(outcome));
    return nullptr;
}

}  // namespace

// A blank id, or one holding whitespace anywhere, is refused; for example, " a" and "a b" both
// fail. Otherwise the id is used unchanged as the account name.
tl::expected<std::string, std::string> check_profile_id(std::string_view id) {
    if (trim(id).empty() || has_whitespace(id)) return tl::unexpected(std::string(keys::kBadProfileId));
    return std::string(id);
}

OptionalTextResult read_login_password(std::string_view id) {
    return read_from(kPasswordService, id);
}
OptionalTextResult read_gateway_password(std::string_view id) {
    return read_from(kGatewayService, id);
}

// An error passes through, an absent password becomes JSON null, and a present one becomes a JSON
// string.
JsonResult reply_optional_text(OptionalTextResult result) {
    if (!result) return tl::unexpected(std::move(result.error()));
    if (!*result) return nullptr;
    return nlohmann::json(std::move(**result));
}

JsonResult save_password(std::string_view profile_id, std::string_view password) {
    return save_in(kPasswordService, profile_id, password);
}
JsonResult load_password(std::string_view profile_id) {
    return reply_optional_text(read_login_password(profile_id));
}
JsonResult forget_password(std::string_view profile_id) {
    return forget_in(kPasswordService, profile_id);
}

JsonResult save_gateway_password(std::string_view profile_id, std::string_view password) {
    return save_in(kGatewayService, profile_id, password);
}
JsonResult load_gateway_password(std::string_view profile_id) {
    return reply_optional_text(read_gateway_password(profile_id));
}
JsonResult forget_gateway_password(std::string_view profile_id) {
    return forget_in(kGatewayService, profile_id);
}

// An invalid id does nothing at all. Removals in all three services are tried and their outcomes
// ignored, so one failure does not stop the others.
void delete_keychain_items(std::string_view profile_id) {
    auto account = check_profile_id(profile_id);
    if (!account) return;
    auto keychain = kc::process_keychain();
    for (std::string_view service : {kPasswordService, kGatewayService, kObjectStorageService})
        (void)keychain->remove(service, *account);
}

}  // namespace velmora::profiles
