/*
 * Decodes and checks UTF-8 using the per-lead-byte ranges of well-formed sequences, so overlong
 * forms, surrogates and values above U+10FFFF are refused. decode_utf8_at is the single decoder;
 * is_valid_utf8 walks a text with it, and utf8_lossy copies each decoded sequence through, asking
 * ill_formed_length how many bytes one U+FFFD replaces. append_utf8 goes the other way and encodes
 * a code point by its range.
 */
#include "profiles/utf8.hpp"

namespace velmora::profiles {

namespace {

// The length of the well-formed prefix of the sequence at `pos` (at least 1 when it is ill-formed),
// following the "maximal subpart" rule so that each broken sequence becomes one U+FFFD.
std::size_t ill_formed_length(std::string_view text, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // After E0 the second byte must be A0..BF, which excludes overlong three-byte forms; after
        // ED it must be 80..9F, which excludes the surrogates U+D800..U+DFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        // F0 needs 90..BF next, which excludes overlong four-byte forms, and F4 needs 80..8F,
        // which keeps the value at or below U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t n = 1;
    for (std::size_t i = 0; i < need; ++i) {
        // A sequence cut off by the end of the text covers the bytes seen so far, so "E2 82" at
        // the end counts as 2 bytes and one U+FFFD.
        if (pos + n >= text.size()) return n;
        const auto b = static_cast<unsigned char>(text[pos + n]);
        if (b < lo || b > hi) return n;
        // Only the byte right after the lead has the narrowed range; every later byte is a plain
        // 80..BF continuation.
        lo = 0x80;
        hi = 0xBF;
        ++n;
    }
    return n;
}

}  // namespace

std::optional<CodePoint> decode_utf8_at(std::string_view text, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) return CodePoint{b0, 1};
    std::size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return std::nullopt;
    }
    // The check needs need+1 bytes from pos, which must already lie inside the text for the
    // subtraction to hold.
    if (text.size() - pos <= need) return std::nullopt;
    for (std::size_t i = 1; i <= need; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if (b < lo || b > hi) return std::nullopt;
        lo = 0x80;
        hi = 0xBF;
        // Each continuation byte adds 6 bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    return CodePoint{cp, need + 1};
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        auto cp = decode_utf8_at(text, pos);
        if (!cp) return false;
        pos += cp->length;
    }
    return true;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (auto cp = decode_utf8_at(text, pos)) {
            out.append(text.substr(pos, cp->length));
            pos += cp->length;
        } else {
            out.append("\xEF\xBF\xBD");
            // Skipping by the maximal subpart keeps a broken "F0 9F" from producing two
            // replacements while still resyncing at the next lead byte.
            pos += ill_formed_length(text, pos);
        }
    }
    return out;
}

// The branch is chosen by value alone, so the last branch takes every code point from U+10000
// upward.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace velmora::profiles
