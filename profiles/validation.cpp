/*
 * Checks a RemoteProfile against a fixed sequence of rules and returns the key of the first one
 * that fails as the error text, or nothing when all pass. Rules shared by every protocol run
 * first, then port rules for RDP, VNC or terminal protocols. Object-storage profiles return early
 * after their endpoint and credential checks, so only the other protocols reach the RDP window and
 * gateway rules. read_profile_arg pulls one profile out of a command's JSON arguments and tells a
 * missing argument apart from one the reader refused.
 */
#include "profiles/validation.hpp"

#include "profiles/error_text.hpp"
#include "profiles/profile_json.hpp"
#include "profiles/text_rules.hpp"

namespace velmora::profiles {

namespace {

// The error text is the message key itself, with no detail appended.
tl::unexpected<std::string> fail(std::string_view key) { return tl::unexpected(std::string(key)); }

// Blank-only text counts as missing, so a name of "  " fails like an empty one.
bool missing(std::string_view text) { return trim(text).empty(); }

}  // namespace

tl::expected<void, std::string> check_shared_folder(const SharedFolder& folder) {
    const auto name = trim(folder.name);
    const auto path = trim(folder.path);
    // Name and path are checked trimmed, and the comma detail carries the trimmed name.
    if (name.empty() || path.empty()) return fail(keys::kShareNeedsNameAndPath);
    if (has_line_break(name) || has_line_break(path)) return fail(keys::kArgumentLineBreak);
    if (name.find(',') != std::string_view::npos || path.find(',') != std::string_view::npos) {
        std::string text(keys::kShareNoComma);
        text.push_back(kDetailSeparator);
        text.append(name);
        return tl::unexpected(std::move(text));
    }
    return {};
}

tl::expected<void, std::string> validate_profile(const RemoteProfile& p) {
    const auto kind = p.protocol;
    const bool object_storage = is_object_storage_protocol(kind);

    if (missing(p.id) || missing(p.name)) return fail(keys::kProfileNeedsIdAndName);

    // Object storage may leave the host empty, but whitespace inside any host fails under the same
    // key as a missing one.
    if (!object_storage && missing(p.host)) return fail(keys::kHostRequired);
    if (has_whitespace(p.host)) return fail(keys::kHostRequired);

    if (has_line_break(p.username) || has_line_break(p.domain)) return fail(keys::kArgumentLineBreak);

    // The first failing folder's error is passed on unchanged, comma detail included.
    for (const auto& folder : p.shared_folders)
        if (auto checked = check_shared_folder(folder); !checked) return checked;

    if (kind == ConnectionProtocol::Rdp) {
        // Only zero is rejected for the protocol's ports.
        if (p.rdp_tcp_port == 0 || p.rdp_udp_port == 0) return fail(keys::kPortRange);
    } else if (kind == ConnectionProtocol::Vnc) {
        if (p.vnc_port == 0) return fail(keys::kPortRange);
    } else if (is_terminal_protocol(kind)) {
        if (p.ssh_port == 0) return fail(keys::kPortRange);
        const auto terminal = trim(p.ssh_terminal);
        // The terminal name is measured after trimming, so at most 64 bytes of it remain.
        if (terminal.empty() || terminal.size() > 64 || has_bad_terminal_char(terminal))
            return fail(keys::kSshTerminalInvalid);
    }

    if (has_line_break(p.x11_command)) return fail(keys::kArgumentLineBreak);
    // The limit is in bytes of the untrimmed command.
    if (p.x11_command.size() > 1024) return fail(keys::kX11CommandInvalid);

    if (object_storage) {
        // The trimmed endpoint is parsed and the optional result handed on as is, so a text that
        // is no URL reaches is_http_endpoint as none.
        if (!is_http_endpoint(parse_url(trim(p.object_endpoint)))) return fail(keys::kObjectEndpointInvalid);
        for (const std::string* text : {&p.object_region, &p.object_access_key, &p.object_container, &p.swift_project,
                                        &p.swift_user_domain, &p.swift_project_domain, &p.swift_identity_path})
            if (has_line_break(*text)) return fail(keys::kArgumentLineBreak);
        // S3 returns here, so an object-storage profile never reaches the RDP rules below.
        if (kind == ConnectionProtocol::S3) {
            if (missing(p.object_region) || missing(p.object_access_key)) return fail(keys::kS3CredentialsRequired);
            return {};
        }
        // Every object-storage protocol other than S3 takes the Swift rules.
        if (missing(p.username) || missing(p.swift_project)) return fail(keys::kSwiftCredentialsRequired);
        const auto& path = p.swift_identity_path;
        // The identity path is checked untrimmed and must start with "/", at most 512 bytes long.
        if (path.empty() || path.front() != '/' || path.size() > 512 || has_dot_dot_segment(path))
            return fail(keys::kSwiftPathInvalid);
        return {};
    }

    if (kind == ConnectionProtocol::Rdp) {
        // The size rule applies only in window mode; 1280 by 721 passes the minimum but fails as
        // odd.
        if (p.display_mode == DisplayMode::Window) {
            if (p.width < 640 || p.height < 480) return fail(keys::kWindowTooSmall);
            if (p.width % 2 != 0 || p.height % 2 != 0) return fail(keys::kOddDimensions);
        }
        if (p.gateway_enabled) {
            const auto gateway = trim(p.gateway_host);
            if (gateway.empty() || has_whitespace(gateway)) return fail(keys::kGatewayHostRequired);
            // A colon is refused because the gateway port has its own field.
            if (has_colon(gateway)) return fail(keys::kGatewayHostColon);
            if (p.gateway_port == 0) return fail(keys::kGatewayPortRange);
            if (has_line_break(p.gateway_username) || has_line_break(p.gateway_domain))
                return fail(keys::kArgumentLineBreak);
        }
    }
    return {};
}

tl::expected<RemoteProfile, ProfileArgError> read_profile_arg(const nlohmann::json& arguments, std::string_view key) {
    // A non-object argument and a missing key both report missing with an empty message.
    if (!arguments.is_object()) return tl::unexpected(ProfileArgError{true, {}});
    const auto it = arguments.find(key);
    if (it == arguments.end()) return tl::unexpected(ProfileArgError{true, {}});
    auto profile = profile_from_value(*it);
    // The reader's own text becomes the message, with missing left false.
    if (!profile) return tl::unexpected(ProfileArgError{false, std::move(profile.error())});
    return std::move(*profile);
}

}  // namespace velmora::profiles
