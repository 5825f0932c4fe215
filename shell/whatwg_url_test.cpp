/*
 * Table tests for both parsers. Each URL case states whether the input parses and, if it does, the
 * expected scheme, host, query, port and fragment; the path is never compared. Each form case
 * lists its expected pairs in order.
 */
#include "shell/whatwg_url.hpp"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

TEST(ParseAbsoluteUrl, ComponentsAsTheUrlStandardGivesThem) {
    // Fields after `valid` default to empty or absent, so a row gives only the fields it needs, in
    // the order scheme, host, query, port, fragment.
    struct Case {
        const char* input;
        bool valid;
        const char* scheme = "";
        std::optional<std::string> host = std::nullopt;
        std::optional<std::string> query = std::nullopt;
        std::optional<int> port = std::nullopt;
        std::optional<std::string> fragment = std::nullopt;
    } cases[] = {
        {"velmora://connect?id=abc", true, "velmora", "connect", "id=abc"},
        {"VELMORA://connect?id=abc", true, "velmora", "connect", "id=abc"},
        {"VelMora://CONNECT?id=abc", true, "velmora", "CONNECT", "id=abc"},
        {"velmora:connect?id=abc", true, "velmora", std::nullopt, "id=abc"},
        {"velmora://connect/some/path?id=abc", true, "velmora", "connect", "id=abc"},
        {"velmora://connect:99?id=abc", true, "velmora", "connect", "id=abc", 99},
        {"velmora://connect:?id=abc", true, "velmora", "connect", "id=abc"},
        {"velmora://connect?id=abc#id=xyz", true, "velmora", "connect", "id=abc", std::nullopt, "id=xyz"},
        {"velmora://user:pw@connect?id=abc", true, "velmora", "connect", "id=abc"},
        {"velmora://connect", true, "velmora", "connect"},
        {"velmora://", true, "velmora", ""},
        {"velmora://[::1]:5?id=1", true, "velmora", "[::1]", "id=1", 5},
        // Blanks and controls around the URL go, tabs and newlines anywhere are dropped.
        {"  velmora://connect?id=abc \n", true, "velmora", "connect", "id=abc"},
        {"velmora://con\tne\nct?i\rd=abc", true, "velmora", "connect", "id=abc"},
        // Characters RFC 3986 refuses are percent-encoded, not refused.
        {"velmora://connect?id=a b\"<>`{}", true, "velmora", "connect", "id=a%20b%22%3C%3E%60%7B%7D"},
        {"velmora://connect?id=%zz%", true, "velmora", "connect", "id=%25zz%25"},
        {"velmora://connect?id=\xC3\xA9", true, "velmora", "connect", "id=%C3%A9"},
        {"velmora://connect?a#b#c", true, "velmora", "connect", "a", std::nullopt, "b%23c"},
        {"http:example.com/x", true, "http", "example.com"},
        {"HTTPS://EXAMPLE.com\\a?q", true, "https", "example.com", "q"},
        {"file:///tmp/x", true, "file", ""},
        // Failures.
        {"", false},
        {"connect?id=abc", false},
        {"1velmora://connect", false},
        {"://connect", false},
        {"not a url", false},
        {"velmora://conn ect?id=abc", false},
        {"velmora://conn<ect", false},
        {"velmora://connect:99999?id=abc", false},
        {"velmora://connect:9x?id=abc", false},
        {"velmora://:99", false},
        {"velmora://user@", false},
        {"velmora://[::1?id=1", false},
        {"velmora://[zz]/", false},
        {"http://", false},
        {"https://exa mple.com/", false},
        {"https://exa%41mple%2F.com/", false},
    };
    // SCOPED_TRACE labels each failure with the input of its case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse_absolute_url(c.input);
        // ASSERT ends the whole test at the first case whose validity differs, because the
        // remaining fields would mean nothing.
        ASSERT_EQ(url.has_value(), c.valid);
        if (!url) continue;
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->query, c.query);
        // The port is widened to int to compare with the case's optional<int>; an absent port
        // stays absent.
        EXPECT_EQ(url->port ? std::optional<int>(*url->port) : std::nullopt, c.port);
        EXPECT_EQ(url->fragment, c.fragment);
    }
}

TEST(ParseFormUrlencoded, PairsInOrder) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Each case pairs an input with the exact pairs expected, including repeated names and empty
    // names or values.
    struct Case {
        const char* input;
        Pairs pairs;
    } cases[] = {
        {"", {}},
        {"id=abc", {{"id", "abc"}}},
        {"x=1&id=%20abc+def%20", {{"x", "1"}, {"id", " abc def "}}},
        {"&&id=&&id=b&", {{"id", ""}, {"id", "b"}}},
        {"id", {{"id", ""}}},
        {"=v", {{"", "v"}}},
        {"id=a=b", {{"id", "a=b"}}},
        {"%69d=abc", {{"id", "abc"}}},
        {"id=a%2Bb+c", {{"id", "a+b c"}}},
        {"id=%zz%4", {{"id", "%zz%4"}}},
        {"id=%FF", {{"id", "\xEF\xBF\xBD"}}},
        {"id=%E2%82", {{"id", "\xEF\xBF\xBD"}}},
        {"id=%C3%A9%F0%9F%98%80", {{"id", "\xC3\xA9\xF0\x9F\x98\x80"}}},
        {"id=%ED%A0%80", {{"id", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Cases cover repeats kept in order, '=' inside a value, literal '%' from malformed
        // escapes, and invalid UTF-8 replaced by U+FFFD, three times for %ED%A0%80.
        EXPECT_EQ(parse_form_urlencoded(c.input), c.pairs);
    }
}

}  // namespace
}  // namespace velmora::shell
