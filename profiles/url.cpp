/*
 * Parses absolute URLs into a Url record: parse_url cleans the input, takes the scheme, cuts off
 * fragment then query, finds the authority, splits userinfo, host and port, and percent-encodes
 * the path. Hosts go through parse_host, which picks between a bracketed IPv6 check, an opaque
 * host for non-special schemes, and a decoded, lower-cased domain that is rewritten as dotted IPv4
 * when its last label is numeric. A port equal to the scheme's default is dropped. Any rejection
 * returns nullopt. parse_form_urlencoded separately splits a query-style string into decoded
 * name/value pairs.
 */
#include "profiles/url.hpp"

#include <array>
#include <cstdio>

#include "profiles/utf8.hpp"

namespace velmora::profiles {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a hex digit; c | 0x20 lower-cases letters, so 'B' gives 'b' - 'a' + 10 = 11.
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

// Only these schemes have a default; for any other scheme every given port is kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Percent-encodes every byte outside printable ASCII and every byte of `extra`.
std::string percent_encode(std::string_view text, std::string_view extra) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F || extra.find(ch) != std::string_view::npos) {
            out.push_back('%');
            // The high nibble then the low nibble index kHex, so a space listed in extra becomes
            // "%20".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two hex digits after it; "%2F" becomes '/', while "%4" or "%zz" is copied
        // unchanged.
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// One IPv4 part: decimal, octal with a leading 0, or hexadecimal with 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    // "0x1F" gives 31, "010" gives 8 (octal), "0" alone stays decimal 0.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    // A bare "0x" or a lone leading-zero prefix counts as 0.
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int digit;
        if (radix == 16 && is_hex(c)) digit = hex_value(c);
        else if (radix == 10 && is_digit(c)) digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        else return std::nullopt;
        value = value * radix + digit;
        if (value > 0xFFFFFFFFull * 256) return value;  // far too large either way; stop growing
    }
    return value;
}

// Looks at the last label after dropping one trailing dot: "1.2.3.4." and "a.0x1f" give true,
// "example.com" false; this alone sends a host to the IPv4 parser.
bool ends_in_number(std::string_view host) {
    std::string_view last = host;
    if (!last.empty() && last.back() == '.') last.remove_suffix(1);
    const auto dot = last.rfind('.');
    if (dot != std::string_view::npos) last = last.substr(dot + 1);
    if (last.empty()) return false;
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        for (char c : last.substr(2))
            if (!is_hex(c)) return false;
        return true;
    }
    return false;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    std::array<std::uint64_t, 4> parts{};
    std::size_t count = 0;
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    while (true) {
        const auto dot = host.find('.');
        const auto piece = host.substr(0, dot);
        // A fifth part rejects the host.
        if (count == 4) return std::nullopt;
        auto n = ipv4_number(piece);
        if (!n) return std::nullopt;
        parts[count++] = *n;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (parts[i] > 255) return std::nullopt;
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
    if (parts[count - 1] >= limit) return std::nullopt;
    std::uint64_t address = parts[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) address += parts[i] << (8 * (3 - i));
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(address >> 24), unsigned((address >> 16) & 0xFF),
                  unsigned((address >> 8) & 0xFF), unsigned(address & 0xFF));
    return std::string(text);
}

// The standard's IPv6 parser, checking only (the host keeps its written form, lower-cased).
bool valid_ipv6(std::string_view in) {
    // Up to eight 16-bit pieces of at most four hex digits; compress holds the piece index where
    // "::" occurred. "::1" sets compress to 1, stores 1 in piece 1 and passes because compress is
    // set.
    std::array<unsigned, 8> address{};
    std::size_t piece = 0, i = 0;
    std::optional<std::size_t> compress;
    auto at = [&](std::size_t k) { return k < in.size() ? in[k] : '\0'; };
    if (at(0) == ':') {
        if (at(1) != ':') return false;
        i = 2;
        compress = ++piece;
    }
    while (i < in.size()) {
        if (piece == 8) return false;
        // A colon at the start of a piece means an empty piece, i.e. "::"; a second one fails.
        if (in[i] == ':') {
            if (compress) return false;
            ++i;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && is_hex(at(i))) {
            value = value * 16 + hex_value(at(i));
            ++i;
            ++length;
        }
        // A dot after hex digits means an embedded IPv4 tail: the digits are re-read as decimal,
        // and at most six pieces may come before it.
        if (at(i) == '.') {
            if (length == 0) return false;
            i -= length;
            if (piece > 6) return false;
            std::size_t numbers_seen = 0;
            while (i < in.size()) {
                std::optional<unsigned> v4;
                if (numbers_seen > 0) {
                    if (in[i] == '.' && numbers_seen < 4) ++i;
                    else return false;
                }
                if (!is_digit(at(i))) return false;
                while (is_digit(at(i))) {
                    const unsigned n = at(i) - '0';
                    // A number may not start with 0 and continue, so "01" fails; each number must
                    // stay at or below 255.
                    if (!v4) v4 = n;
                    else if (*v4 == 0) return false;
                    else v4 = *v4 * 10 + n;
                    if (*v4 > 255) return false;
                    ++i;
                }
                address[piece] = address[piece] * 0x100 + *v4;
                ++numbers_seen;
                // Two dotted numbers fill one 16-bit piece, so the four numbers take two pieces.
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return false;
            break;
        }
        // A piece ends with ':' or the end of input; a trailing single colon such as "1:" fails.
        if (at(i) == ':') {
            ++i;
            if (i >= in.size()) return false;
        } else if (i < in.size()) {
            return false;
        }
        address[piece++] = value;
    }
    // Without "::" exactly eight pieces are needed.
    return compress.has_value() || piece == 8;
}

bool forbidden_host_code_point(char c) {
    switch (c) {
        case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool forbidden_domain_code_point(char c) {
    const auto u = static_cast<unsigned char>(c);
    return forbidden_host_code_point(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
    // A bracketed host is only checked and keeps its brackets, lower-cased.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        if (!valid_ipv6(input.substr(1, input.size() - 2))) return std::nullopt;
        std::string out(input);
        for (char& c : out) c = lower(c);
        return out;
    }
    // Non-special schemes keep an opaque host: forbidden characters reject it, and only control
    // and non-ASCII bytes are encoded.
    if (!special) {
        for (char c : input)
            if (forbidden_host_code_point(c)) return std::nullopt;
        return percent_encode(input, "");
    }
    std::string domain = percent_decode(input);
    if (!is_valid_utf8(domain)) return std::nullopt;
    for (char& c : domain) c = lower(c);
    if (domain.empty()) return std::nullopt;
    for (char c : domain)
        if (forbidden_domain_code_point(c)) return std::nullopt;
    if (ends_in_number(domain)) return parse_ipv4(domain);
    return domain;
}

}  // namespace

bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<Url> parse_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    input.reserve(raw.size());
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

    Url url;
    // Only absolute URLs: the scheme must start with a letter and end at a colon, so "1http:x" and
    // "example.com" fail.
    if (input.empty() || !is_alpha(input[0])) return std::nullopt;
    std::size_t colon = 1;
    while (colon < input.size() &&
           (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' || input[colon] == '-' ||
            input[colon] == '.'))
        ++colon;
    if (colon >= input.size() || input[colon] != ':') return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) url.scheme.push_back(lower(input[i]));
    const bool special = is_special_scheme(url.scheme);

    std::string_view rest = std::string_view(input).substr(colon + 1);
    // The fragment is cut first, so a '?' after '#' stays in the fragment.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = percent_encode(rest.substr(hash + 1), " \"<>`");
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = percent_encode(rest.substr(question + 1), special ? " \"#<>'" : " \"#<>");
        rest = rest.substr(0, question);
    }
    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

    std::optional<std::string_view> authority;
    // Special schemes other than file skip any run of slashes or backslashes, so
    // "http:example.com" still finds the host; other schemes, file included, need exactly two
    // slashes.
    if (special && url.scheme != "file") {
        while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end])) ++end;
        authority = rest.substr(0, end);
        rest.remove_prefix(end);
    } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
        rest.remove_prefix(2);
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end])) ++end;
        authority = rest.substr(0, end);
        rest.remove_prefix(end);
    }

    if (authority) {
        std::string_view hostport = *authority;
        // The last '@' splits userinfo from host; earlier '@' stay in the userinfo and are
        // encoded.
        if (const auto at = hostport.rfind('@'); at != std::string_view::npos) {
            if (url.scheme == "file") return std::nullopt;
            const auto userinfo = hostport.substr(0, at);
            const auto split = userinfo.find(':');
            url.username = percent_encode(userinfo.substr(0, split), " \"#<>?`{}/:;=@[\\]^|");
            if (split != std::string_view::npos)
                url.password = percent_encode(userinfo.substr(split + 1), " \"#<>?`{}/:;=@[\\]^|");
            hostport.remove_prefix(at + 1);
            if (hostport.empty()) return std::nullopt;
        }
        std::string_view host_text = hostport, port_text;
        bool has_port = false;
        std::size_t bracket_end = 0;
        if (!hostport.empty() && hostport.front() == '[') {
            bracket_end = hostport.find(']');
            if (bracket_end == std::string_view::npos) return std::nullopt;
            ++bracket_end;
        }
        // The port colon is searched after the closing bracket, so IPv6 colons are not taken as
        // the port; other text after ']' fails.
        if (const auto port_colon = hostport.find(':', bracket_end); port_colon != std::string_view::npos) {
            host_text = hostport.substr(0, port_colon);
            port_text = hostport.substr(port_colon + 1);
            has_port = true;
        } else if (bracket_end && bracket_end != hostport.size()) {
            return std::nullopt;
        }
        if (url.scheme == "file") {
            if (has_port) return std::nullopt;
            // An empty host or "localhost" both leave a file URL with an empty host.
            if (host_text.empty()) {
                url.host = std::string();
            } else {
                auto host = parse_host(host_text, true);
                if (!host) return std::nullopt;
                url.host = *host == "localhost" ? std::string() : *host;
            }
        } else {
            if (special && host_text.empty()) return std::nullopt;
            // A non-special URL may have an empty host only without userinfo or port.
            if (!special && host_text.empty() && (has_port || !url.username.empty() || !url.password.empty()))
                return std::nullopt;
            auto host = host_text.empty() ? std::optional<std::string>(std::string()) : parse_host(host_text, special);
            if (!host) return std::nullopt;
            url.host = std::move(*host);
        }
        if (has_port && !port_text.empty()) {
            std::uint32_t port = 0;
            for (char c : port_text) {
                if (!is_digit(c)) return std::nullopt;
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
        }
    }

    std::string path(rest);
    if (special) {
        for (char& c : path)
            if (c == '\\') c = '/';
        // A special URL with no path gets "/".
        if (path.empty()) path.push_back('/');
        url.path = percent_encode(path, " \"#<>?`{}");
    } else {
        // A path with no host that does not start with '/' only gets control and non-ASCII bytes
        // encoded.
        url.path = percent_encode(path, url.host || (!path.empty() && path[0] == '/') ? " \"#<>?`{}" : "");
    }
    return url;
}

// Pieces split on '&'; empty pieces are skipped and a piece without '=' gets an empty value, so
// "a=1&&b" yields ("a","1") and ("b","").
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    auto decode = [](std::string_view part) {
        std::string plus_as_blank(part);
        // '+' becomes a space before percent-decoding, so "%2B" still yields '+'; utf8_lossy then
        // handles bytes that do not form valid UTF-8.
        for (char& c : plus_as_blank)
            if (c == '+') c = ' ';
        return utf8_lossy(percent_decode(plus_as_blank));
    };
    while (true) {
        const auto amp = text.find('&');
        const std::string_view piece = text.substr(0, amp);
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            const std::string_view name = piece.substr(0, eq);
            const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            pairs.emplace_back(decode(name), decode(value));
        }
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
    return pairs;
}

}  // namespace velmora::profiles
