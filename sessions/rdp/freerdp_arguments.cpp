/*
 * Turns a validated RDP profile into the FreeRDP argument list and reads the keychain passwords
 * that list carries. read_rdp_passwords runs first and its RdpPasswords is handed to
 * freerdp_arguments, which appends the login password as the last item. Helpers map certificate
 * and display modes to single arguments, bracket an IPv6 host, escape gateway values and zero
 * buffers that held a password. Profile texts are trimmed as they go in; passwords are taken as
 * stored.
 */
#include "sessions/rdp/freerdp_arguments.hpp"

#include <string.h>

#include "profiles/keychain_passwords.hpp"
#include "profiles/text_rules.hpp"
#include "sessions/rdp/char_replace.hpp"

namespace velmora::sessions::rdp {

using profiles::ColorDepth;
using profiles::DisplayMode;
using profiles::RemoteProfile;
using profiles::ResizeBehavior;

namespace {

std::string server_address(const RemoteProfile& profile) {
    std::string host(profiles::trim(profile.host));
    // A host with a colon and no leading '[' is bracketed, so " fe80::1 " with port 3390 gives
    // "[fe80::1]:3390".
    if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
    return host + ":" + std::to_string(profile.rdp_tcp_port);
}

std::string_view certificate_argument(profiles::CertificateMode mode) {
    switch (mode) {
        case profiles::CertificateMode::Prompt: return "/cert:deny";
        case profiles::CertificateMode::Tofu: return "/cert:tofu";
        case profiles::CertificateMode::Ignore: return "/cert:ignore";
    }
    return "/cert:deny";
}

// Only window mode passes the stored size; an unknown mode falls back to fullscreen.
std::string size_argument(const RemoteProfile& profile) {
    switch (profile.display_mode) {
        case DisplayMode::Window:
            return "/size:" + std::to_string(profile.width) + "x" + std::to_string(profile.height);
        case DisplayMode::Workarea: return "+workarea";
        case DisplayMode::Fullscreen: return "+f";
    }
    return "+f";
}

// Puts the stored password, if any, into `into`. It must not hold a line break, since each argument is
// one line.
tl::expected<void, std::string> take_password(profiles::OptionalTextResult read,
                                              std::optional<std::string>& into) {
    // A failed read passes its error on; an absent password leaves `into` empty and succeeds.
    if (!read) return tl::unexpected(std::move(read.error()));
    if (!*read) return {};
    into.emplace(std::move(**read));
    // The source is wiped as well, since the move may leave password bytes in its buffer.
    wipe_secret(**read);
    // Checked after the move, so a refused password is wiped and `into` reset rather than left
    // half-filled.
    if (auto ok = profiles::check_no_line_break(*into); !ok) {
        wipe_secret(*into);
        into.reset();
        return tl::unexpected(ok.error());
    }
    return {};
}

}  // namespace

// Example: " A\tB " trims to "A\tB" and becomes "A B"; a name of only blanks and controls becomes
// blanks, trims to empty, and the trimmed host is used.
std::string session_display_name(const RemoteProfile& profile) {
    const std::string blanked = replace_characters(profiles::trim(profile.name), is_control_character, ' ');
    const std::string_view name = profiles::trim(blanked);
    return std::string(name.empty() ? profiles::trim(profile.host) : name);
}

std::string escape_gateway_value(std::string_view text) {
    std::string out;
    // Room for an escape before every character: a password's bytes are never left in a grown-out buffer.
    out.reserve(2 * text.size());
    for (char c : text) {
        if (c == '"' || c == '\'' || c == ',' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Zeros capacity() bytes, not size(), so text beyond a shortened end is cleared too.
void wipe_secret(std::string& text) {
    explicit_bzero(text.data(), text.capacity());
}

RdpPasswords::~RdpPasswords() {
    if (gateway) wipe_secret(*gateway);
    if (login) wipe_secret(*login);
}

// The gateway read comes first and only with the gateway on, so its failure stops the login read.
tl::expected<RdpPasswords, std::string> read_rdp_passwords(const RemoteProfile& profile) {
    RdpPasswords passwords;
    if (profile.gateway_enabled) {
        if (auto read = take_password(profiles::read_gateway_password(profile.id), passwords.gateway);
            !read) {
            return tl::unexpected(std::move(read.error()));
        }
    }
    if (auto read = take_password(profiles::read_login_password(profile.id), passwords.login); !read) {
        return tl::unexpected(std::move(read.error()));
    }
    return passwords;
}

// Order: server, log level, title, optional user and domain, certificate, size, then the optional
// items, with the login password last.
std::vector<std::string> freerdp_arguments(const RemoteProfile& profile, RdpBackend backend,
                                           const RdpPasswords& passwords) {
    std::vector<std::string> args;
    args.push_back("/v:" + server_address(profile));
    args.push_back("/log-level:INFO");
    args.push_back("/t:" + session_display_name(profile));
    if (auto user = profiles::trim(profile.username); !user.empty()) args.push_back("/u:" + std::string(user));
    if (auto domain = profiles::trim(profile.domain); !domain.empty()) args.push_back("/d:" + std::string(domain));
    args.emplace_back(certificate_argument(profile.certificate_mode));
    args.push_back(size_argument(profile));
    if (profile.color_depth != ColorDepth::Auto) {
        args.push_back("/bpp:" + std::string(profiles::name_of(profile.color_depth)));
    }
    // Dynamic resizing means smart sizing on the MacFreeRdp backend and dynamic resolution
    // elsewhere; Scale always gives smart sizing.
    if (profile.resize_behavior == ResizeBehavior::Scale ||
        (profile.resize_behavior == ResizeBehavior::Dynamic && backend == RdpBackend::MacFreeRdp)) {
        args.push_back("/smart-sizing");
    } else if (profile.resize_behavior == ResizeBehavior::Dynamic) {
        args.push_back("+dynamic-resolution");
    }
    if (profile.clipboard) args.push_back("+clipboard");
    if (profile.audio) args.push_back("/sound");
    if (profile.printer) args.push_back("/printer");
    if (profile.smartcard) args.push_back("/smartcard");
    if (profile.video) args.push_back("/video");
    for (const auto& folder : profile.shared_folders) {
        // Trimmed but not escaped; the validator keeps commas out of both, as the comma separates
        // name from path here.
        args.push_back("/drive:" + std::string(profiles::trim(folder.name)) + "," + std::string(profiles::trim(folder.path)));
    }
    if (profile.gateway_enabled) {
        std::string gateway = "/gateway:g:" + escape_gateway_value(profiles::trim(profile.gateway_host)) + ":" +
                              std::to_string(profile.gateway_port);
        if (auto user = profiles::trim(profile.gateway_username); !user.empty()) {
            gateway += ",u:" + escape_gateway_value(user);
        }
        if (auto domain = profiles::trim(profile.gateway_domain); !domain.empty()) {
            gateway += ",d:" + escape_gateway_value(domain);
        }
        if (passwords.gateway) {
            // The escaped copy is a second buffer holding the password, so it is wiped once
            // appended.
            std::string escaped = escape_gateway_value(*passwords.gateway);
            gateway += ",p:";
            gateway += escaped;
            wipe_secret(escaped);
        }
        args.push_back(std::move(gateway));
    }
    if (profile.auto_reconnect) args.push_back("+auto-reconnect");
    // With UDP preferred, multitransport is on and network detection automatic; otherwise it is
    // turned off explicitly.
    if (profile.udp_preferred) {
        args.push_back("+multitransport");
        args.push_back("/network:auto");
    } else {
        args.push_back("-multitransport");
    }
    if (passwords.login) {
        // Built in place, so that no copy of the password is left in a freed temporary.
        std::string& login = args.emplace_back();
        // Reserving first sizes the buffer once, so appending the password does not reallocate.
        login.reserve(3 + passwords.login->size());
        login = "/p:";
        login += *passwords.login;
    }
    return args;
}

}  // namespace velmora::sessions::rdp
