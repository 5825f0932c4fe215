// RemoteProfile: the one connection-profile record that the profile file, the page's commands, the
// validator and every kind of session share. It enforces nothing itself; the checks live in
// validation.hpp and the JSON forms in profile_json.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::profiles {

// Declaration order is the only numbering the system relies on (positions, JSON names below).
enum class ConnectionProtocol : std::uint8_t { Rdp, Vnc, Ssh, Sftp, Mosh, S3, Swift };
enum class SwiftAuthVersion : std::uint8_t { V2, V3 };
enum class DisplayMode : std::uint8_t { Window, Workarea, Fullscreen };
enum class ResizeBehavior : std::uint8_t { Dynamic, Scale, Fixed };
enum class ColorDepth : std::uint8_t { Auto, Bpp32, Bpp24, Bpp16, Bpp15, Bpp8 };
enum class CertificateMode : std::uint8_t { Prompt, Tofu, Ignore };

// The JSON names of each enumeration, indexed by the value's position.
inline constexpr std::array<std::string_view, 7> kProtocolNames{"rdp", "vnc", "ssh", "sftp", "mosh", "s3", "swift"};
inline constexpr std::array<std::string_view, 2> kSwiftAuthVersionNames{"v2", "v3"};
inline constexpr std::array<std::string_view, 3> kDisplayModeNames{"window", "workarea", "fullscreen"};
inline constexpr std::array<std::string_view, 3> kResizeBehaviorNames{"dynamic", "scale", "fixed"};
inline constexpr std::array<std::string_view, 6> kColorDepthNames{"auto", "32", "24", "16", "15", "8"};
inline constexpr std::array<std::string_view, 3> kCertificateModeNames{"prompt", "tofu", "ignore"};

constexpr std::string_view name_of(ConnectionProtocol v) { return kProtocolNames[static_cast<std::size_t>(v)]; }
constexpr std::string_view name_of(SwiftAuthVersion v) { return kSwiftAuthVersionNames[static_cast<std::size_t>(v)]; }
constexpr std::string_view name_of(DisplayMode v) { return kDisplayModeNames[static_cast<std::size_t>(v)]; }
constexpr std::string_view name_of(ResizeBehavior v) { return kResizeBehaviorNames[static_cast<std::size_t>(v)]; }
constexpr std::string_view name_of(ColorDepth v) { return kColorDepthNames[static_cast<std::size_t>(v)]; }
constexpr std::string_view name_of(CertificateMode v) { return kCertificateModeNames[static_cast<std::size_t>(v)]; }

// ssh, sftp and mosh run in a terminal window; s3 and swift are object-storage kinds that nothing opens.
constexpr bool is_terminal_protocol(ConnectionProtocol p) {
    return p == ConnectionProtocol::Ssh || p == ConnectionProtocol::Sftp || p == ConnectionProtocol::Mosh;
}
constexpr bool is_object_storage_protocol(ConnectionProtocol p) {
    return p == ConnectionProtocol::S3 || p == ConnectionProtocol::Swift;
}

inline std::string default_ssh_terminal() { return "xterm-256color"; }
inline std::string default_swift_identity_path() { return "/identity/v3"; }

// One shared drive of an RDP profile.
struct SharedFolder {
    std::string name;
    std::string path;

    bool operator==(const SharedFolder&) const = default;
};

// 44 fields in declaration order, which is also the key order of every JSON writer and the element order
// of the array form. The member initialisers are the values a reader takes for an absent key; the
// twelve fields without a meaningful initialiser (id, name, host, username, domain, both RDP ports,
// udpPreferred, clipboard, audio, certificateMode, updatedAt) are required by the readers.
struct RemoteProfile {
    std::string id;                                             // 0
    std::string name;                                           // 1
    ConnectionProtocol protocol = ConnectionProtocol::Rdp;      // 2
    std::string host;                                           // 3
    std::string username;                                       // 4
    std::string domain;                                         // 5
    std::uint16_t rdp_tcp_port = 0;                             // 6
    std::uint16_t rdp_udp_port = 0;                             // 7
    std::uint16_t vnc_port = 5900;                              // 8
    std::uint16_t ssh_port = 22;                                // 9
    std::string ssh_terminal = default_ssh_terminal();          // 10
    bool x11_forwarding = false;                                // 11
    std::string x11_command;                                    // 12
    bool x11_close_xquartz = false;                             // 13
    std::string object_endpoint;                                // 14
    std::string object_region;                                  // 15
    std::string object_access_key;                              // 16
    std::string object_container;                               // 17
    bool object_path_style = true;                              // 18
    std::string swift_project;                                  // 19
    std::string swift_user_domain;                              // 20
    std::string swift_project_domain;                           // 21
    std::string swift_identity_path = default_swift_identity_path();  // 22
    SwiftAuthVersion swift_auth_version = SwiftAuthVersion::V3;  // 23
    bool udp_preferred = false;                                 // 24
    bool clipboard = false;                                     // 25
    bool audio = false;                                         // 26
    DisplayMode display_mode = DisplayMode::Window;             // 27
    std::uint16_t width = 1600;                                 // 28
    std::uint16_t height = 1000;                                // 29
    ResizeBehavior resize_behavior = ResizeBehavior::Dynamic;   // 30
    ColorDepth color_depth = ColorDepth::Auto;                  // 31
    std::vector<SharedFolder> shared_folders;                   // 32
    bool printer = false;                                       // 33
    bool smartcard = false;                                     // 34
    bool video = false;                                         // 35
    bool auto_reconnect = true;                                 // 36
    bool gateway_enabled = false;                               // 37
    std::string gateway_host;                                   // 38
    std::uint16_t gateway_port = 443;                           // 39
    std::string gateway_username;                               // 40
    std::string gateway_domain;                                 // 41
    CertificateMode certificate_mode = CertificateMode::Prompt;  // 42
    std::string updated_at;                                     // 43

    bool operator==(const RemoteProfile&) const = default;
};

inline constexpr std::size_t kProfileFieldCount = 44;

// The JSON key of each field, by its number.
inline constexpr std::array<std::string_view, kProfileFieldCount> kProfileKeys{
    "id",              "name",           "protocol",          "host",
    "username",        "domain",         "rdpTcpPort",        "rdpUdpPort",
    "vncPort",         "sshPort",        "sshTerminal",       "x11Forwarding",
    "x11Command",      "x11CloseXquartz", "objectEndpoint",   "objectRegion",
    "objectAccessKey", "objectContainer", "objectPathStyle",  "swiftProject",
    "swiftUserDomain", "swiftProjectDomain", "swiftIdentityPath", "swiftAuthVersion",
    "udpPreferred",    "clipboard",      "audio",             "displayMode",
    "width",           "height",         "resizeBehavior",    "colorDepth",
    "sharedFolders",   "printer",        "smartcard",         "video",
    "autoReconnect",   "gatewayEnabled", "gatewayHost",       "gatewayPort",
    "gatewayUsername", "gatewayDomain",  "certificateMode",   "updatedAt",
};

// Fields a reader refuses to do without: id, name, host, username, domain, rdpTcpPort, rdpUdpPort,
// udpPreferred, clipboard, audio, certificateMode, updatedAt.
constexpr bool is_required_field(std::size_t index) {
    switch (index) {
        case 0: case 1: case 3: case 4: case 5: case 6: case 7:
        case 24: case 25: case 26: case 42: case 43:
            return true;
        default:
            return false;
    }
}

// A profile list is an ordinary vector; profiles are values, copied in and out.
using ProfileList = std::vector<RemoteProfile>;

inline RemoteProfile clone_profile(const RemoteProfile& profile) { return profile; }

}  // namespace velmora::profiles
