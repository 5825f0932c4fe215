/*
 * Provides the character and byte tests that profile text is checked with. Only white-space
 * detection and trimming decode UTF-8; the line-break, colon, terminal-character and path checks
 * scan raw bytes. Ill-formed bytes are never rejected here; they count as single non-space
 * characters.
 */
#include "profiles/text_rules.hpp"

#include "profiles/error_text.hpp"
#include "profiles/utf8.hpp"

namespace velmora::profiles {

bool is_white_space(char32_t c) {
    // Covers tab, line feed, vertical tab, form feed and carriage return.
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    switch (c) {
        case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
        case 0x3000:
            return true;
        default:
            return false;
    }
}

namespace {

// Calls f(start, length, is_space) for each character; ill-formed bytes are single non-space characters.
template <class F>
void for_each_char(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // ASCII bytes skip the decoder; a byte of 0x80 or more starts a multi-byte read.
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            f(pos, std::size_t{1}, is_white_space(b));
            ++pos;
            continue;
        }
        const auto cp = decode_utf8_at(text, pos);
        // On an ill-formed sequence the walk still moves forward one byte, so the loop always
        // ends.
        const std::size_t length = cp ? cp->length : 1;
        f(pos, length, cp && is_white_space(cp->value));
        pos += length;
    }
}

}  // namespace

std::string_view trim(std::string_view text) {
    std::size_t first = text.size(), end = 0;
    for_each_char(text, [&](std::size_t pos, std::size_t length, bool space) {
        if (space) return;
        // first is set once, at the first non-space character; end moves to just past each later
        // one. For " a b " first is 1 and end is 4, giving "a b".
        if (first == text.size()) first = pos;
        end = pos + length;
    });
    // All-space or empty text yields an empty view at the start of the input.
    if (first == text.size()) return text.substr(0, 0);
    return text.substr(first, end - first);
}

bool has_line_break(std::string_view text) { return text.find_first_of("\n\r") != std::string_view::npos; }

tl::expected<void, std::string> check_no_line_break(std::string_view text) {
    if (has_line_break(text)) return tl::unexpected(std::string(keys::kArgumentLineBreak));
    return {};
}

bool has_whitespace(std::string_view text) {
    bool found = false;
    // The whole text is walked, even after a space is found.
    for_each_char(text, [&](std::size_t, std::size_t, bool space) { found = found || space; });
    return found;
}

bool has_colon(std::string_view text) { return text.find(':') != std::string_view::npos; }

// Checks bytes, so any non-ASCII byte counts as bad; empty text has none and gives false.
bool has_bad_terminal_char(std::string_view text) {
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+' ||
                        c == '-' || c == '.' || c == '_';
        if (!ok) return true;
    }
    return false;
}

bool is_http_endpoint(const std::optional<Url>& url) {
    return url && (url->scheme == "http" || url->scheme == "https") && url->has_host();
}

bool has_dot_dot_segment(std::string_view path) {
    while (true) {
        const auto slash = path.find('/');
        // With no slash left, substr(0, npos) takes the last piece. "a/../b" and ".." give true;
        // "a/..b" gives false.
        if (path.substr(0, slash) == "..") return true;
        if (slash == std::string_view::npos) return false;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace velmora::profiles
