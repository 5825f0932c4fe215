// The JSON forms of RemoteProfile: read from text (the profile file, in document order) or from a parsed
// value (the command argument "profile", keys in byte-wise order), in the object or the array form;
// always written in the object form, compact (command replies) or pretty (the profile file).
// Reader errors are the JSON reader's texts; text-reader errors end with the line and column.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "profiles/remote_profile.hpp"

namespace velmora::profiles {

// The field number 0 to 43 for a member key, compared byte for byte; none for a key to ignore.
std::optional<std::size_t> profile_field_index(std::string_view key);

// Enumerations by exact name; the error quotes the name and lists the accepted names in order.
tl::expected<ConnectionProtocol, std::string> protocol_from_name(std::string_view name);
tl::expected<SwiftAuthVersion, std::string> swift_auth_version_from_name(std::string_view name);
tl::expected<DisplayMode, std::string> display_mode_from_name(std::string_view name);
tl::expected<ResizeBehavior, std::string> resize_behavior_from_name(std::string_view name);
tl::expected<ColorDepth, std::string> color_depth_from_name(std::string_view name);
tl::expected<CertificateMode, std::string> certificate_mode_from_name(std::string_view name);

// One profile from a parsed value, which is not consumed. Members are met in the value's key order, so
// of several faulty members the one whose key sorts first is reported.
tl::expected<RemoteProfile, std::string> profile_from_value(const nlohmann::json& value);

// One profile from a text holding exactly one JSON value (JSON white space around it allowed).
tl::expected<RemoteProfile, std::string> visit_profile_json(std::string_view text);

// The profile file text: one array of profiles, each read like visit_profile_json, in file order. The
// first error of any element ends reading; no partial list is returned. Only JSON white space may stand
// before and after the array (a byte-order mark is refused).
tl::expected<ProfileList, std::string> read_profile_list_json(std::string_view text);

// Writers append to `out`. Every one of the 44 keys is written, in declaration order.
void write_profile_compact(const RemoteProfile& profile, std::string& out);
// The object opens on the current line; its members are at `level` + 1, its closing brace at `level`.
void write_profile_pretty(const RemoteProfile& profile, std::string& out, int level);

// A list of profiles: "[]" when empty, no line feed at the end.
void write_profile_list_compact(const ProfileList& profiles, std::string& out);
void write_profile_list_pretty(const ProfileList& profiles, std::string& out);

// A text as a JSON string, quotation marks included.
void write_json_string(std::string_view text, std::string& out);

}  // namespace velmora::profiles
