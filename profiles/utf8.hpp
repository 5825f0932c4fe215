// UTF-8 decoding shared by the text rules, the error texts and the profile file reader.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::profiles {

// The code point that starts at `pos` and its length in bytes; none for an ill-formed sequence
// (overlong forms, surrogates and values above U+10FFFF included).
struct CodePoint {
    char32_t value;
    std::size_t length;
};
std::optional<CodePoint> decode_utf8_at(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// `text` with every maximal ill-formed subsequence replaced by U+FFFD, so that it can stand in an
// error text, which is always valid UTF-8.
std::string utf8_lossy(std::string_view text);

void append_utf8(std::string& out, char32_t cp);

}  // namespace velmora::profiles
