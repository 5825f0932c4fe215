// The small text rules shared by the validator, the keychain id check and the RDP launcher. Lengths are
// byte lengths of the UTF-8 form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "profiles/url.hpp"

namespace velmora::profiles {

// The 25 characters with the Unicode White_Space property. U+001C to U+001F are not among them.
bool is_white_space(char32_t c);

// `text` without leading and trailing white space. Bytes that are not well-formed UTF-8 count as
// ordinary characters.
std::string_view trim(std::string_view text);

// Nothing, or "err.argumentLineBreak" when the text holds a line feed or a carriage return.
tl::expected<void, std::string> check_no_line_break(std::string_view text);
bool has_line_break(std::string_view text);

bool has_whitespace(std::string_view text);
bool has_colon(std::string_view text);

// True when a byte lies outside 0-9, A-Z, a-z, "+", "-", ".", "_".
bool has_bad_terminal_char(std::string_view text);

// True when `url` parsed, its scheme is "http" or "https" and it has a host.
bool is_http_endpoint(const std::optional<Url>& url);

// True when some piece between "/" (empty pieces included) is exactly "..".
bool has_dot_dot_segment(std::string_view path);

}  // namespace velmora::profiles
