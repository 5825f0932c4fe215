/*
 * Converts between RemoteProfile values and JSON text. Reading walks an already parsed nlohmann
 * value: profile_from_value takes either an object keyed by field name or an array in field order,
 * hands each member to field_from_value, and that passes scalars to fields::set_scalar, which uses
 * with_field to reach the field of the right type. Error texts are built by the fields:: helpers
 * in the shape "invalid type: X, expected Y". Enum values map to and from names by their position
 * in the name tables. Writing emits every field in kProfileKeys order, compact or pretty with
 * two-space indentation, escaping strings by hand.
 */
#include "profiles/profile_json.hpp"

#include <array>
#include <charconv>
#include <span>

#include "profiles/profile_fields.hpp"

namespace velmora::profiles {

using fields::Scalar;

// ---------------------------------------------------------------------------------------------------------
// Keys and names

std::optional<std::size_t> profile_field_index(std::string_view key) {
    // The empty check guards key[0] below; once the sizes are equal, candidate[0] is in range too.
    if (key.empty()) return std::nullopt;
    // A linear scan that compares length and first byte before the full comparison; the index
    // returned is the field's position, used both by with_field and as the bit in
    // profile_from_value's seen mask.
    for (std::size_t i = 0; i < kProfileFieldCount; ++i) {
        const auto candidate = kProfileKeys[i];
        if (candidate.size() == key.size() && candidate[0] == key[0] && candidate == key) return i;
    }
    return std::nullopt;
}

namespace {

// Ties each enum type to its name table and to the type text used in "expected" messages; the enum
// value is the index of its name in the table.
template <class E>
struct EnumInfo;
template <>
struct EnumInfo<ConnectionProtocol> {
    static constexpr std::span<const std::string_view> names{kProtocolNames};
    static constexpr std::string_view type = "enum ConnectionProtocol";
};
template <>
struct EnumInfo<SwiftAuthVersion> {
    static constexpr std::span<const std::string_view> names{kSwiftAuthVersionNames};
    static constexpr std::string_view type = "enum SwiftAuthVersion";
};
template <>
struct EnumInfo<DisplayMode> {
    static constexpr std::span<const std::string_view> names{kDisplayModeNames};
    static constexpr std::string_view type = "enum DisplayMode";
};
template <>
struct EnumInfo<ResizeBehavior> {
    static constexpr std::span<const std::string_view> names{kResizeBehaviorNames};
    static constexpr std::string_view type = "enum ResizeBehavior";
};
template <>
struct EnumInfo<ColorDepth> {
    static constexpr std::span<const std::string_view> names{kColorDepthNames};
    static constexpr std::string_view type = "enum ColorDepth";
};
template <>
struct EnumInfo<CertificateMode> {
    static constexpr std::span<const std::string_view> names{kCertificateModeNames};
    static constexpr std::string_view type = "enum CertificateMode";
};

// Returns the value whose name matches exactly; otherwise an error naming the input and every
// allowed name, for a table of `a`, `b` and input `c`: "unknown variant `c`, expected one of `a`,
// `b`".
template <class E>
tl::expected<E, std::string> enum_from_name(std::string_view name) {
    const auto names = EnumInfo<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<E>(i);
    std::string error = "unknown variant `";
    error.append(name);
    error.append("`, expected one of ");
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) error.append(", ");
        error.push_back('`');
        error.append(names[i]);
        error.push_back('`');
    }
    return tl::unexpected(std::move(error));
}

}  // namespace

// Each of these names-to-value functions forwards to enum_from_name for its one enum type.
tl::expected<ConnectionProtocol, std::string> protocol_from_name(std::string_view name) {
    return enum_from_name<ConnectionProtocol>(name);
}
tl::expected<SwiftAuthVersion, std::string> swift_auth_version_from_name(std::string_view name) {
    return enum_from_name<SwiftAuthVersion>(name);
}
tl::expected<DisplayMode, std::string> display_mode_from_name(std::string_view name) {
    return enum_from_name<DisplayMode>(name);
}
tl::expected<ResizeBehavior, std::string> resize_behavior_from_name(std::string_view name) {
    return enum_from_name<ResizeBehavior>(name);
}
tl::expected<ColorDepth, std::string> color_depth_from_name(std::string_view name) {
    return enum_from_name<ColorDepth>(name);
}
tl::expected<CertificateMode, std::string> certificate_mode_from_name(std::string_view name) {
    return enum_from_name<CertificateMode>(name);
}

// ---------------------------------------------------------------------------------------------------------
// Field rules and messages shared by both readers

namespace fields {

// Describes a scalar for error messages; a float shows its literal text when it carries one and
// otherwise the double as nlohmann prints it, and a string is shown quoted and escaped.
std::string unexpected_text(const Scalar& s) {
    switch (s.kind) {
        case Scalar::Kind::Null:
            return "null";
        case Scalar::Kind::Bool:
            return s.boolean ? "boolean `true`" : "boolean `false`";
        case Scalar::Kind::Unsigned:
            return "integer `" + std::to_string(s.unsigned_value) + "`";
        case Scalar::Kind::Signed:
            return "integer `" + std::to_string(s.signed_value) + "`";
        case Scalar::Kind::Float: {
            std::string out = "floating point `";
            if (!s.literal.empty()) {
                out.append(s.literal);
            } else {
                out.append(nlohmann::json(s.float_value).dump());
            }
            return out + "`";
        }
        case Scalar::Kind::String: {
            std::string out = "string ";
            write_json_string(s.literal, out);
            return out;
        }
    }
    return {};
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
    return std::string("invalid type: ").append(unexpected).append(", expected ").append(expected);
}
std::string invalid_value(std::string_view unexpected, std::string_view expected) {
    return std::string("invalid value: ").append(unexpected).append(", expected ").append(expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view key) { return std::string("missing field `").append(key).append("`"); }
std::string duplicate_field(std::string_view key) {
    return std::string("duplicate field `").append(key).append("`");
}

// The static default profile is only a probe for the type of the field at `index`; the text
// returned depends on that type alone, and the last branch covers the shared-folder list.
std::string_view expected_of(std::size_t index) {
    static const RemoteProfile probe;
    return with_field(probe, index, [](const auto& field) -> std::string_view {
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, std::string>) return kExpectString;
        else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
        else if constexpr (std::is_same_v<T, bool>) return "a boolean";
        else if constexpr (std::is_enum_v<T>) return EnumInfo<T>::type;
        else return kExpectSequence;
    });
}

namespace {

// An integer written without fraction or exponent, however large: nlohmann hands such a number over as
// a floating-point value once it no longer fits 64 bits.
bool is_integer_literal(std::string_view literal) {
    // For example "70000000000000000000" counts as an integer literal, while "1.0" and "1e3" do
    // not.
    return !literal.empty() && literal.find_first_of(".eE") == std::string_view::npos;
}

// Accepts only integers from 0 to 65535: 65536 gives "invalid value: integer `65536`, expected
// u16", -1 gives the same with `-1`, a boolean or string gives an invalid type message.
std::optional<std::string> read_u16(std::uint16_t& out, const Scalar& s) {
    switch (s.kind) {
        case Scalar::Kind::Unsigned:
            if (s.unsigned_value <= 65535) {
                out = static_cast<std::uint16_t>(s.unsigned_value);
                return std::nullopt;
            }
            return invalid_value(unexpected_text(s), "u16");
        case Scalar::Kind::Signed:
            if (s.signed_value >= 0 && s.signed_value <= 65535) {
                out = static_cast<std::uint16_t>(s.signed_value);
                return std::nullopt;
            }
            return invalid_value(unexpected_text(s), "u16");
        case Scalar::Kind::Float:
            // Only a Scalar carrying its literal text can take this branch; a float without one,
            // such as 3.5, is reported as the wrong type.
            if (is_integer_literal(s.literal))
                return invalid_value(std::string("integer `").append(s.literal).append("`"), "u16");
            return invalid_type(unexpected_text(s), "u16");
        default:
            return invalid_type(unexpected_text(s), "u16");
    }
}

}  // namespace

// with_field calls the lambda with a reference to the field at `index`, and the branch chosen by
// the field's type checks the scalar kind before assigning; a rejected value leaves the field as
// it was.
std::optional<std::string> set_scalar(RemoteProfile& p, std::size_t index, const Scalar& s) {
    return with_field(p, index, [&](auto& field) -> std::optional<std::string> {
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, std::string>) {
            if (s.kind != Scalar::Kind::String) return invalid_type(unexpected_text(s), kExpectString);
            // The text is taken from `owned` when that is set, otherwise from `literal`.
            if (s.owned) {
                field = std::move(*s.owned);
            } else {
                field.assign(s.literal);
            }
            return std::nullopt;
        } else if constexpr (std::is_same_v<T, std::uint16_t>) {
            return read_u16(field, s);
        } else if constexpr (std::is_same_v<T, bool>) {
            if (s.kind != Scalar::Kind::Bool) return invalid_type(unexpected_text(s), "a boolean");
            field = s.boolean;
            return std::nullopt;
        } else if constexpr (std::is_enum_v<T>) {
            // Enum fields take a string, and an unknown name returns enum_from_name's message
            // listing all names.
            if (s.kind != Scalar::Kind::String) return invalid_type(unexpected_text(s), EnumInfo<T>::type);
            auto value = enum_from_name<T>(s.literal);
            if (!value) return std::move(value.error());
            field = *value;
            return std::nullopt;
        } else {
            // The remaining field type is the shared-folder list, which no scalar can fill.
            return invalid_type(unexpected_text(s), kExpectSequence);
        }
    });
}

// For a field that is not an enum this does nothing and reports success, so callers check
// is_enum_field first, as field_from_value does.
std::optional<std::string> set_enum_by_name(RemoteProfile& p, std::size_t index, std::string_view name) {
    return with_field(p, index, [&](auto& field) -> std::optional<std::string> {
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_enum_v<T>) {
            auto value = enum_from_name<T>(name);
            if (!value) return std::move(value.error());
            field = *value;
        }
        return std::nullopt;
    });
}

}  // namespace fields

// ---------------------------------------------------------------------------------------------------------
// Reading from a parsed value

namespace {

using Json = nlohmann::json;
using Error = std::optional<std::string>;

// Fills a Scalar from a non-container value and returns an error for anything else, so callers
// read a non-empty result as "this was an object or array" and describe it with container_text.
Error scalar_of(const Json& v, Scalar& s) {
    switch (v.type()) {
        case Json::value_t::null:
            s.kind = Scalar::Kind::Null;
            return std::nullopt;
        case Json::value_t::boolean:
            s.kind = Scalar::Kind::Bool;
            s.boolean = v.get<bool>();
            return std::nullopt;
        case Json::value_t::number_unsigned:
            s.kind = Scalar::Kind::Unsigned;
            s.unsigned_value = v.get<std::uint64_t>();
            return std::nullopt;
        case Json::value_t::number_integer:
            s.kind = Scalar::Kind::Signed;
            s.signed_value = v.get<std::int64_t>();
            return std::nullopt;
        case Json::value_t::number_float:
            s.kind = Scalar::Kind::Float;
            s.float_value = v.get<double>();
            return std::nullopt;
        case Json::value_t::string:
            s.kind = Scalar::Kind::String;
            // Only strings set `literal`; a float from here carries no literal, so read_u16 treats
            // it as a type error.
            s.literal = v.get_ref<const std::string&>();
            return std::nullopt;
        default:
            return std::string("other");
    }
}

std::string_view container_text(const Json& v) { return v.is_object() ? "map" : v.is_array() ? "sequence" : "other"; }

// Accepts a folder either as an object with "name" and "path", ignoring any other keys, or as a
// two-element array [name, path]; any other value is a type error naming what was found.
tl::expected<SharedFolder, std::string> folder_from_value(const Json& v) {
    SharedFolder folder;
    auto text = [](const Json& e, std::string& out) -> Error {
        if (e.is_string()) {
            out = e.get<std::string>();
            return std::nullopt;
        }
        Scalar s{};
        if (scalar_of(e, s)) return fields::invalid_type(container_text(e), fields::kExpectString);
        return fields::invalid_type(fields::unexpected_text(s), fields::kExpectString);
    };
    if (v.is_object()) {
        bool seen[2] = {false, false};
        for (const auto& [key, member] : v.items()) {
            // Index 0 is name and 1 is path; other keys are skipped without error.
            const int index = key == "name" ? 0 : key == "path" ? 1 : -1;
            if (index < 0) continue;
            seen[index] = true;
            if (auto e = text(member, index == 0 ? folder.name : folder.path)) return tl::unexpected(std::move(*e));
        }
        if (!seen[0]) return tl::unexpected(fields::missing_field("name"));
        if (!seen[1]) return tl::unexpected(fields::missing_field("path"));
        return folder;
    }
    if (v.is_array()) {
        const std::size_t n = v.size();
        // Elements are converted before the length is checked, so ["a", 1] reports element two's
        // type, while ["a"] reports "invalid length 1".
        if (n > 0)
            if (auto e = text(v[0], folder.name)) return tl::unexpected(std::move(*e));
        if (n > 1)
            if (auto e = text(v[1], folder.path)) return tl::unexpected(std::move(*e));
        if (n < 2) return tl::unexpected(fields::invalid_length(n, fields::kExpectFolderLength));
        if (n > 2) return tl::unexpected(fields::invalid_length(n, fields::kExpectFewer));
        return folder;
    }
    Scalar s{};
    if (scalar_of(v, s)) return tl::unexpected(fields::invalid_type(container_text(v), fields::kExpectFolder));
    return tl::unexpected(fields::invalid_type(fields::unexpected_text(s), fields::kExpectFolder));
}

// Dispatches one member by shape: a single-key object selects an enum value by its key, an array
// fills the shared folders, and anything else goes to set_scalar.
Error field_from_value(RemoteProfile& p, std::size_t index, const Json& v) {
    if (v.is_object()) {
        if (!fields::is_enum_field(index)) return fields::invalid_type("map", fields::expected_of(index));
        // The object form is one key whose value is null, such as {"tofu": null}; the name is
        // checked before the value, so {"bogus": 1} reports the unknown name.
        if (v.size() != 1) return fields::invalid_type("map", fields::kExpectSingleKeyMap);
        const auto member = v.begin();
        if (auto e = fields::set_enum_by_name(p, index, member.key())) return e;
        if (!member->is_null()) {
            Scalar s{};
            if (scalar_of(*member, s)) return fields::invalid_type(container_text(*member), fields::kExpectUnit);
            return fields::invalid_type(fields::unexpected_text(s), fields::kExpectUnit);
        }
        return std::nullopt;
    }
    if (v.is_array()) {
        if (index != fields::kSharedFoldersField) return fields::invalid_type("sequence", fields::expected_of(index));
        // Existing folders are dropped so the array alone decides the list; the first bad element
        // stops the read.
        p.shared_folders.clear();
        p.shared_folders.reserve(v.size());
        for (const auto& element : v) {
            auto folder = folder_from_value(element);
            if (!folder) return std::move(folder.error());
            p.shared_folders.push_back(std::move(*folder));
        }
        return std::nullopt;
    }
    Scalar s{};
    // Containers were handled above, so this error only arises for value kinds that are neither
    // scalar nor container.
    if (scalar_of(v, s)) return fields::invalid_type("other", fields::expected_of(index));
    return fields::set_scalar(p, index, s);
}

}  // namespace

// In object form unknown keys are skipped and a later key for the same field overwrites; after all
// members, the first required field absent in key order is reported.
tl::expected<RemoteProfile, std::string> profile_from_value(const nlohmann::json& value) {
    RemoteProfile p;
    if (value.is_object()) {
        std::uint64_t seen = 0;
        for (const auto& [key, member] : value.items()) {
            const auto index = profile_field_index(key);
            if (!index) continue;
            // One bit per field index, so index 3 sets 0b1000; this relies on kProfileFieldCount
            // being at most 64.
            seen |= std::uint64_t{1} << *index;
            if (auto e = field_from_value(p, *index, member)) return tl::unexpected(std::move(*e));
        }
        for (std::size_t i = 0; i < kProfileFieldCount; ++i)
            if (is_required_field(i) && !(seen & (std::uint64_t{1} << i)))
                return tl::unexpected(fields::missing_field(kProfileKeys[i]));
        return p;
    }
    if (value.is_array()) {
        const std::size_t n = value.size();
        // The array form is positional: element i fills field i, and elements are converted before
        // the length is checked, so a type error in a short or long array is reported first.
        for (std::size_t i = 0; i < n && i < kProfileFieldCount; ++i)
            if (auto e = field_from_value(p, i, value[i])) return tl::unexpected(std::move(*e));
        if (n < kProfileFieldCount)
            return tl::unexpected(fields::invalid_length(fields::first_required_from(n), fields::kExpectProfileLength));
        if (n > kProfileFieldCount) return tl::unexpected(fields::invalid_length(n, fields::kExpectFewer));
        return p;
    }
    // Reached for values that are neither object nor array; a scalar is named in the message,
    // anything else is reported as "other".
    Scalar s{};
    if (scalar_of(value, s)) return tl::unexpected(fields::invalid_type("other", fields::kExpectProfile));
    return tl::unexpected(fields::invalid_type(fields::unexpected_text(s), fields::kExpectProfile));
}

// ---------------------------------------------------------------------------------------------------------
// Writing

void write_json_string(std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // The pending run up to the current byte is flushed before its escape is added; `run` then
        // points past it.
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(escape, sizeof escape);
            }
        }
    }
    // Appends whatever unescaped run remains after the last escape, or the whole text when none
    // was needed.
    out.append(text.substr(run));
    out.push_back('"');
}

namespace {

// Starts a new line indented by two spaces per level.
void indent(std::string& out, int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// Keys are written without escaping, so they must be the fixed names that need none.
template <bool Pretty>
void write_member_key(std::string_view key, std::string& out) {
    out.push_back('"');
    out.append(key);
    out.append(Pretty ? "\": " : "\":");
}

// Always writes the object form of each folder, even though the reader also accepts arrays; an
// empty list is "[]" on the same line.
template <bool Pretty>
void write_folders(const std::vector<SharedFolder>& folders, std::string& out, int level) {
    if (folders.empty()) {
        out.append("[]");
        return;
    }
    out.push_back('[');
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i) out.push_back(',');
        if constexpr (Pretty) indent(out, level + 1);
        out.push_back('{');
        if constexpr (Pretty) indent(out, level + 2);
        write_member_key<Pretty>("name", out);
        write_json_string(folders[i].name, out);
        out.push_back(',');
        if constexpr (Pretty) indent(out, level + 2);
        write_member_key<Pretty>("path", out);
        write_json_string(folders[i].path, out);
        if constexpr (Pretty) indent(out, level + 1);
        out.push_back('}');
    }
    if constexpr (Pretty) indent(out, level);
    out.push_back(']');
}

// Writes every field in kProfileKeys order, whatever its value, with nested values indented one
// level deeper in pretty form.
template <bool Pretty>
void write_profile(const RemoteProfile& p, std::string& out, int level) {
    out.push_back('{');
    for (std::size_t i = 0; i < kProfileFieldCount; ++i) {
        if (i) out.push_back(',');
        if constexpr (Pretty) indent(out, level + 1);
        write_member_key<Pretty>(kProfileKeys[i], out);
        fields::with_field(p, i, [&](const auto& field) {
            using T = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<T, std::string>) {
                write_json_string(field, out);
            } else if constexpr (std::is_same_v<T, std::uint16_t>) {
                // A u16 needs at most five digits (65535), so eight bytes always suffice for
                // to_chars.
                char digits[8];
                auto end = std::to_chars(digits, digits + sizeof digits, field).ptr;
                out.append(digits, end);
            } else if constexpr (std::is_same_v<T, bool>) {
                out.append(field ? "true" : "false");
            } else if constexpr (std::is_enum_v<T>) {
                out.push_back('"');
                // Enum names are written unescaped, so the name tables must hold only text that
                // needs no escaping.
                out.append(name_of(field));
                out.push_back('"');
            } else {
                write_folders<Pretty>(field, out, level + 1);
            }
        });
    }
    if constexpr (Pretty) indent(out, level);
    out.push_back('}');
}

}  // namespace

void write_profile_compact(const RemoteProfile& profile, std::string& out) { write_profile<false>(profile, out, 0); }

void write_profile_pretty(const RemoteProfile& profile, std::string& out, int level) {
    write_profile<true>(profile, out, level);
}

void write_profile_list_compact(const ProfileList& profiles, std::string& out) {
    out.push_back('[');
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (i) out.push_back(',');
        write_profile<false>(profiles[i], out, 0);
    }
    out.push_back(']');
}

// An empty list is "[]"; otherwise each profile starts on its own line at level 1 and the closing
// bracket follows a newline, with no newline after it.
void write_profile_list_pretty(const ProfileList& profiles, std::string& out) {
    if (profiles.empty()) {
        out.append("[]");
        return;
    }
    out.push_back('[');
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (i) out.push_back(',');
        indent(out, 1);
        write_profile<true>(profiles[i], out, 1);
    }
    out.append("\n]");
}

}  // namespace velmora::profiles
