// Character-wise rewriting shared by the file-name rule and the session display name.
#pragma once

#include <string>
#include <string_view>

namespace velmora::sessions::rdp {

// U+0000 to U+001F and U+007F to U+009F.
constexpr bool is_control_character(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// `text` with each character for which `replace` holds written as `with`; bytes that are not UTF-8 stay.
std::string replace_characters(std::string_view text, bool (*replace)(char32_t), char with);

}  // namespace velmora::sessions::rdp
