/*
 * Parses absolute URLs in the WHATWG manner and splits form-urlencoded text into decoded pairs.
 * parse_absolute_url trims the input and reads the scheme. It then splits off the fragment, query,
 * authority and path by hand and checks the host and port. Each part is percent-encoded with the
 * character classes below, and the rebuilt string must pass Boost.URL's RFC 3986 parse, which
 * supplies the encoded path, query and fragment. encode and percent_decode are shared by both
 * parsers.
 */
#include "shell/whatwg_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "profiles/utf8.hpp"

namespace velmora::shell {
namespace {

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only reached after is_hex has passed; `c | 0x20` folds 'A'–'F' onto 'a'–'f', so 'C' gives 12.
int hex_value(unsigned char c) {
    if (is_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool unreserved(unsigned char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool sub_delim(unsigned char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
           c == ',' || c == ';' || c == '=';
}
// The classes nest: each adds characters to the one before, so the query class holds everything a
// path allows plus '?'.
bool reg_name_char(unsigned char c) { return unreserved(c) || sub_delim(c); }
bool userinfo_char(unsigned char c) { return reg_name_char(c) || c == ':'; }
bool path_char(unsigned char c) { return userinfo_char(c) || c == '@' || c == '/'; }
bool query_char(unsigned char c) { return path_char(c) || c == '?'; }

// The code points that end an opaque host, or make it fail.
bool forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}
// Domains of special schemes also refuse C0 controls, '%' and DEL, so a '%' still present after
// decoding makes the host fail.
bool forbidden_domain_code_point(unsigned char c) {
    return forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_special(std::string_view scheme) {
    for (std::string_view s : {"ftp", "file", "http", "https", "ws", "wss"}) {
        if (scheme == s) return true;
    }
    return false;
}

// The WHATWG parser encodes what RFC 3986 would refuse; this brings such input into the grammar Boost.URL
// reads. A "%" that starts no percent-encoded byte stays a literal "%", which the decoder gives back as is.
std::string encode(std::string_view in, bool (*allowed)(unsigned char)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        auto c = static_cast<unsigned char>(in[i]);
        // A valid escape is kept as written: only the '%' is copied here, and the two hex digits
        // pass as allowed characters in the next iterations. So "%41" stays "%41", while "%zz"
        // becomes "%25zz".
        if (c == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
            out += '%';
        } else if (c != '%' && allowed(c)) {
            out += static_cast<char>(c);
        } else {
            // Every other byte, non-ASCII UTF-8 bytes included, becomes '%' plus two upper-case
            // hex digits: 0xC3 gives "%C3".
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // A malformed escape such as "%zz", or a '%' with fewer than two characters after it, is
        // copied unchanged.
        if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

}  // namespace

std::optional<ParsedUrl> parse_absolute_url(std::string_view input) {
    // Leading and trailing C0 controls and blanks go, tabs and newlines anywhere are dropped.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string s;
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') s += c;
    }

    std::size_t i = 0;
    // A scheme starts with a letter and continues over letters, digits, '+', '-' and '.', and it
    // must end at ':'. So "://x" and "1a:x" fail.
    if (s.empty() || !is_alpha(s[0])) return std::nullopt;
    while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
    if (i == s.size() || s[i] != ':') return std::nullopt;

    ParsedUrl url;
    for (std::size_t k = 0; k < i; ++k) url.scheme += lower(s[k]);
    // The fragment is cut at the first '#' before the query is cut at the first '?' of what
    // remains, so "?a#b#c" gives query "a" and fragment "b#c".
    std::string rest = s.substr(i + 1);
    const bool special = is_special(url.scheme);

    std::optional<std::string> fragment, query;
    if (auto hash = rest.find('#'); hash != std::string::npos) {
        fragment = rest.substr(hash + 1);
        rest.resize(hash);
    }
    if (auto mark = rest.find('?'); mark != std::string::npos) {
        query = rest.substr(mark + 1);
        rest.resize(mark);
    }
    // Backslashes become slashes only in the part before the query, so in "EXAMPLE.com\a?q" the
    // backslash ends the host.
    if (special) {
        for (char& c : rest) {
            if (c == '\\') c = '/';
        }
    }

    std::optional<std::string> authority;
    std::string path;
    // Non-file special schemes skip any run of slashes, including none, so "http:example.com/x"
    // still gets host example.com. Other schemes, and file:, have an authority only after a
    // leading "//".
    if (special && url.scheme != "file") {
        std::size_t start = rest.find_first_not_of('/');
        if (start == std::string::npos) start = rest.size();
        std::size_t end = rest.find('/', start);
        authority = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        path = end == std::string::npos ? std::string() : rest.substr(end);
    } else if (rest.compare(0, 2, "//") == 0) {
        std::size_t end = rest.find('/', 2);
        authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        path = end == std::string::npos ? std::string() : rest.substr(end);
    } else {
        path = rest;
    }

    std::string normalised = url.scheme + ":";
    if (authority) {
        std::string hostport = *authority;
        std::optional<std::string> userinfo;
        // Only the last '@' ends the userinfo; any earlier '@' stays inside it and is
        // percent-encoded.
        if (auto at = hostport.rfind('@'); at != std::string::npos) {
            userinfo = hostport.substr(0, at);
            hostport = hostport.substr(at + 1);
        }
        std::string host;
        std::optional<std::string> port_text;
        // A bracketed host keeps its brackets and may be followed only by nothing or by ':' and a
        // port.
        if (!hostport.empty() && hostport[0] == '[') {
            auto close = hostport.find(']');
            if (close == std::string::npos) return std::nullopt;
            host = hostport.substr(0, close + 1);
            std::string after = hostport.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                port_text = after.substr(1);
            }
        } else if (auto colon = hostport.find(':'); colon != std::string::npos) {
            host = hostport.substr(0, colon);
            port_text = hostport.substr(colon + 1);
        } else {
            host = hostport;
        }
        if (host.empty() && (userinfo || port_text)) return std::nullopt;
        // An empty port after ':' means no port. The value is checked after each digit, so "99999"
        // fails at its fifth digit without overflowing.
        if (port_text && !port_text->empty()) {
            std::uint32_t port = 0;
            for (char c : *port_text) {
                if (!is_digit(c)) return std::nullopt;
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                if (port > 65535) return std::nullopt;
            }
            url.port = static_cast<std::uint16_t>(port);
        }
        std::string encoded_host;
        if (!host.empty() && host[0] == '[') {
            encoded_host = host;  // Boost.URL checks the address
        } else if (special) {
            // Decoding comes before the checks, so "%41" becomes 'a' and passes, but "%2F" becomes
            // '/' and fails. url.host keeps this decoded, lower-cased text.
            host = percent_decode(host);
            for (char& c : host) c = lower(c);
            if (host.empty() && url.scheme != "file") return std::nullopt;
            for (char c : host) {
                if (forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
            }
            encoded_host = encode(host, reg_name_char);
        } else {
            for (char c : host) {
                if (forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
            }
            encoded_host = encode(host, reg_name_char);
        }
        url.host = host;
        normalised += "//";
        if (userinfo) normalised += encode(*userinfo, userinfo_char) + "@";
        normalised += encoded_host;
        if (url.port) normalised += ":" + std::to_string(*url.port);
    } else if (special) {
        // file: without an authority; every other special scheme has taken one above.
        normalised += "//";
        url.host = std::string();
    }
    normalised += encode(path, path_char);
    if (query) normalised += "?" + encode(*query, query_char);
    // The fragment uses the query's class, so a second '#' comes out as "%23".
    if (fragment) normalised += "#" + encode(*fragment, query_char);

    // Boost.URL refuses what the steps above let through, such as the bracketed "[zz]".
    auto parsed = boost::urls::parse_uri(normalised);
    if (!parsed) return std::nullopt;
    url.path = std::string(parsed->encoded_path());
    if (parsed->has_query()) url.query = std::string(parsed->encoded_query());
    if (parsed->has_fragment()) url.fragment = std::string(parsed->encoded_fragment());
    return url;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // '+' becomes a blank before decoding, so "%2B" still yields a literal '+'.
    auto decode = [](std::string_view part) {
        std::string plus_as_blank(part);
        for (char& c : plus_as_blank) {
            if (c == '+') c = ' ';
        }
        return profiles::utf8_lossy(percent_decode(plus_as_blank));
    };
    while (true) {
        auto amp = text.find('&');
        std::string_view piece = text.substr(0, amp);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            std::string_view name = piece.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            pairs.emplace_back(decode(name), decode(value));
        }
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
    return pairs;
}

}  // namespace velmora::shell
