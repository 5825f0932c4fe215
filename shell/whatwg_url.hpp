// The URL rules deep links rely on, as the WHATWG URL Standard gives them: parsing an absolute URL (scheme
// lower-cased, an opaque host kept as written, port range, tab and newline removal, stray characters
// percent-encoded instead of refused) and reading a query as application/x-www-form-urlencoded text.
// Boost.URL does the RFC 3986 parse once the input has been brought into that grammar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::shell {

struct ParsedUrl {
    std::string scheme;               // lower case
    std::optional<std::string> host;  // none without an authority; as written otherwise
    std::optional<std::uint16_t> port;
    std::string path;                   // percent-encoded
    std::optional<std::string> query;   // percent-encoded, without the "?"
    std::optional<std::string> fragment;  // percent-encoded, without the "#"
};

// None when `input` is not a valid absolute URL.
std::optional<ParsedUrl> parse_absolute_url(std::string_view input);

// The name/value pairs of a form-urlencoded text, in order: "&"-separated, empty pieces skipped, split at
// the first "=", "+" as a blank, percent-decoded, and decoded as UTF-8 with U+FFFD for invalid sequences.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

}  // namespace velmora::shell
