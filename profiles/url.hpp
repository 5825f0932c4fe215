// Absolute URLs as the WHATWG URL Standard reads them, to the depth this system needs: the scheme
// (lower-cased), credentials, the host (special schemes: domain lower-cased, IPv4 in its dotted form,
// IPv6 checked; other schemes: an opaque host left as written), the port, the path, the query and the
// fragment; and query text read as application/x-www-form-urlencoded. Used by the object-storage endpoint
// rule and by the deep links.
//
// Not done here: UTS 46 mapping of non-ASCII domains (they are kept as decoded UTF-8, checked only for
// forbidden code points) and removal of "." and ".." path segments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::profiles {

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    std::optional<std::string> host;  // none: the URL has no host ("velmora:connect")
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    std::string path;
    std::optional<std::string> query;     // without "?", percent-encoded as the standard does
    std::optional<std::string> fragment;  // without "#"

    bool has_host() const { return host.has_value(); }
};

bool is_special_scheme(std::string_view lower_case_scheme);

// The URL, or none when `input` is no valid absolute URL.
std::optional<Url> parse_url(std::string_view input);

// The name/value pairs of a form-urlencoded text, in order: "&"-separated, empty pieces skipped, split at
// the first "=", "+" as a blank, percent-decoded, and decoded as UTF-8 with U+FFFD for invalid sequences.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

}  // namespace velmora::profiles
