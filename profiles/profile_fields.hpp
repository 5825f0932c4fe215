// What both profile readers share: the field access by number, the rule of each field type, and the
// reader's error messages. Internal to the JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "profiles/remote_profile.hpp"

namespace velmora::profiles::fields {

inline constexpr std::size_t kSharedFoldersField = 32;

// Calls `f` with a reference to field `index` of `p` (const or not).
template <class P, class F>
decltype(auto) with_field(P& p, std::size_t index, F&& f) {
    switch (index) {
        case 0: return f(p.id);
        case 1: return f(p.name);
        case 2: return f(p.protocol);
        case 3: return f(p.host);
        case 4: return f(p.username);
        case 5: return f(p.domain);
        case 6: return f(p.rdp_tcp_port);
        case 7: return f(p.rdp_udp_port);
        case 8: return f(p.vnc_port);
        case 9: return f(p.ssh_port);
        case 10: return f(p.ssh_terminal);
        case 11: return f(p.x11_forwarding);
        case 12: return f(p.x11_command);
        case 13: return f(p.x11_close_xquartz);
        case 14: return f(p.object_endpoint);
        case 15: return f(p.object_region);
        case 16: return f(p.object_access_key);
        case 17: return f(p.object_container);
        case 18: return f(p.object_path_style);
        case 19: return f(p.swift_project);
        case 20: return f(p.swift_user_domain);
        case 21: return f(p.swift_project_domain);
        case 22: return f(p.swift_identity_path);
        case 23: return f(p.swift_auth_version);
        case 24: return f(p.udp_preferred);
        case 25: return f(p.clipboard);
        case 26: return f(p.audio);
        case 27: return f(p.display_mode);
        case 28: return f(p.width);
        case 29: return f(p.height);
        case 30: return f(p.resize_behavior);
        case 31: return f(p.color_depth);
        case 32: return f(p.shared_folders);
        case 33: return f(p.printer);
        case 34: return f(p.smartcard);
        case 35: return f(p.video);
        case 36: return f(p.auto_reconnect);
        case 37: return f(p.gateway_enabled);
        case 38: return f(p.gateway_host);
        case 39: return f(p.gateway_port);
        case 40: return f(p.gateway_username);
        case 41: return f(p.gateway_domain);
        case 42: return f(p.certificate_mode);
        default: return f(p.updated_at);
    }
}

constexpr bool is_enum_field(std::size_t index) {
    return index == 2 || index == 23 || index == 27 || index == 30 || index == 31 || index == 42;
}

// A JSON leaf as both readers meet it. `literal` is the number's text when the reader kept it.
struct Scalar {
    enum class Kind { Null, Bool, Unsigned, Signed, Float, String };
    Scalar() = default;
    explicit Scalar(Kind k) : kind(k) {}

    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
    std::string_view literal;  // Float: the number as written (may be empty); String: the text
    std::string* owned = nullptr;  // String: the reader's buffer, which may be moved from
};

// The reader's message texts.
std::string unexpected_text(const Scalar& s);
std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

inline constexpr std::string_view kExpectProfile = "struct RemoteProfile";
inline constexpr std::string_view kExpectProfileLength = "struct RemoteProfile with 44 elements";
inline constexpr std::string_view kExpectFolder = "struct SharedFolder";
inline constexpr std::string_view kExpectFolderLength = "struct SharedFolder with 2 elements";
inline constexpr std::string_view kExpectFewer = "fewer elements in array";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectSingleKeyMap = "a string or a map with a single key";
inline constexpr std::string_view kExpectUnit = "unit variant (null)";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";

// What a field of `index` expects, for invalid-type texts.
std::string_view expected_of(std::size_t index);

// Applies the rule of the field's type to a leaf; an error text on refusal. Lists and enumeration
// objects are the readers' own business.
std::optional<std::string> set_scalar(RemoteProfile& p, std::size_t index, const Scalar& s);

// Sets enumeration field `index` from a name (both the string and the one-member object form).
std::optional<std::string> set_enum_by_name(RemoteProfile& p, std::size_t index, std::string_view name);

// The first field from `from` on that the array form cannot leave out, for the invalid-length number.
constexpr std::size_t first_required_from(std::size_t from) {
    for (std::size_t i = from; i < kProfileFieldCount; ++i)
        if (is_required_field(i)) return i;
    return kProfileFieldCount;
}

}  // namespace velmora::profiles::fields
