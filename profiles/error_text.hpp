// Error texts: every native failure that reaches the page is a dictionary key ("err." and a camelCase
// name), alone or followed by U+001F and exactly one detail, which the page splits and translates.
// Build them only through the three builders below (or, for the two in-place forms, with
// kDetailSeparator); the detail is inserted unchanged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>


namespace velmora::profiles {

inline constexpr char kDetailSeparator = '\x1f';

// An I/O failure as the page sees it: the system's description with its error number
// ("No such file or directory (os error 2)"), or the I/O layer's own wording for a failure that has no
// system error (invalid UTF-8 content, for instance).
class IoError {
public:
    IoError(std::error_code code);  // NOLINT: every std::error_code (and Boost's, which converts) is one
    static IoError from_errno(int error_number);
    static IoError last_os_error();  // the current errno
    static IoError other(std::string text);

    const std::string& text() const { return text_; }
    std::optional<int> raw_os_error() const { return os_error_; }

private:
    IoError(std::string text, std::optional<int> os_error) : text_(std::move(text)), os_error_(os_error) {}
    std::string text_;
    std::optional<int> os_error_;
};

// A JSON reader's or writer's error message as it renders it (with the line and column where the
// reader stopped, when it has them).
struct JsonError {
    std::string message;
};
JsonError json_error_from(const std::exception& e);

std::string keyed_error_io(std::string_view key, IoError error);
std::string keyed_error_text(std::string_view key, std::string detail);
std::string keyed_error_json(std::string_view key, JsonError error);

// The path form of a detail: the path as text (ill-formed UTF-8 shown as U+FFFD), ": ", the I/O error.
std::string path_error_detail(const std::filesystem::path& path, const IoError& error);

// The keys raised by the profile code and the plain texts it gives without a key.
namespace keys {
inline constexpr std::string_view kProfileNeedsIdAndName = "err.profileNeedsIdAndName";
inline constexpr std::string_view kHostRequired = "err.hostRequired";
inline constexpr std::string_view kArgumentLineBreak = "err.argumentLineBreak";
inline constexpr std::string_view kShareNeedsNameAndPath = "err.shareNeedsNameAndPath";
inline constexpr std::string_view kShareNoComma = "err.shareNoComma";
inline constexpr std::string_view kPortRange = "err.portRange";
inline constexpr std::string_view kSshTerminalInvalid = "err.sshTerminalInvalid";
inline constexpr std::string_view kX11CommandInvalid = "err.x11CommandInvalid";
inline constexpr std::string_view kObjectEndpointInvalid = "err.objectEndpointInvalid";
inline constexpr std::string_view kS3CredentialsRequired = "err.s3CredentialsRequired";
inline constexpr std::string_view kSwiftCredentialsRequired = "err.swiftCredentialsRequired";
inline constexpr std::string_view kSwiftPathInvalid = "err.swiftPathInvalid";
inline constexpr std::string_view kWindowTooSmall = "err.windowTooSmall";
inline constexpr std::string_view kOddDimensions = "err.oddDimensions";
inline constexpr std::string_view kGatewayHostRequired = "err.gatewayHostRequired";
inline constexpr std::string_view kGatewayHostColon = "err.gatewayHostColon";
inline constexpr std::string_view kGatewayPortRange = "err.gatewayPortRange";
inline constexpr std::string_view kProfileFileUnreadable = "err.profileFileUnreadable";
inline constexpr std::string_view kProfileFileInvalid = "err.profileFileInvalid";
inline constexpr std::string_view kProfileDirectory = "err.profileDirectory";
inline constexpr std::string_view kProfileWrite = "err.profileWrite";
inline constexpr std::string_view kObjectStorageMoved = "err.objectStorageMoved";
inline constexpr std::string_view kBadProfileId = "err.badProfileId";
inline constexpr std::string_view kEmptyPassword = "err.emptyPassword";
inline constexpr std::string_view kKeychain = "err.keychain";

// Plain texts, shown by the page as they stand.
inline constexpr std::string_view kNoAppDataFolder = "Application-Support-Ordner nicht gefunden";
inline constexpr std::string_view kInvalidKeychainPassword = "Ungültiges Kennwort im Schlüsselbund";
// The detail of "err.profileWrite" when every temporary name tried was taken.
inline constexpr std::string_view kNoFreeTemporaryFile = "keine freie temporäre Profildatei";
}  // namespace keys

}  // namespace velmora::profiles
