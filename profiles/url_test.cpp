/*
 * Table-driven tests that feed literal inputs to parse_url and parse_form_urlencoded and compare
 * the fields each returns. Each Case is aggregate-initialised in declaration order, so trailing
 * fields left out keep their defaults: no host, no query, port -1 or none. The first table covers
 * special schemes and how their hosts are rewritten. The second covers mostly the velmora
 * deep-link forms, stray characters and failures. The third covers the decoding of form pairs, and
 * SCOPED_TRACE tags each failure with its input.
 */
#include "profiles/url.hpp"

#include <gtest/gtest.h>

namespace velmora::profiles {
namespace {

TEST(Url, WhatwgParse) {
    struct Case {
        const char* input;
        bool ok;
        const char* scheme = "";
        const char* host = nullptr;  // nullptr: no host
        int port = -1;
        const char* path = "";
        const char* query = nullptr;
    };
    const Case cases[] = {
        {"https://s3.example.com", true, "https", "s3.example.com", -1, "/"},
        {"HTTPS://S3.Example.COM:443/b?x=1", true, "https", "s3.example.com", -1, "/b", "x=1"},
        {"http://h:8080", true, "http", "h", 8080, "/"},
        {"  http://h\t/a\n  ", true, "http", "h", -1, "/a"},
        {"http:h", true, "http", "h", -1, "/"},
        {"http:\\\\h\\p", true, "http", "h", -1, "/p"},
        {"http://user:pw@h", true, "http", "h", -1, "/"},
        {"http://0x7f.1", true, "http", "127.0.0.1", -1, "/"},
        {"http://[::1]:9000", true, "http", "[::1]", 9000, "/"},
        {"http://b%C3%BCcher.de", true, "http", "b\xC3\xBC" "cher.de", -1, "/"},
        {"http://", false},
        {"http://:80", false},
        {"http://user@", false},
        {"http://h:99999", false},
        {"http://h:8a", false},
        {"http://a b", false},
        {"http://a<b", false},
        {"http://1.2.3.256", false},
        {"http://[::1", false},
        {"http://[1:2:3:4:5:6:7:8:9]", false},
        {"http://%zz%", false},
        {"s3.example.com", false},
        {"1http://h", false},
        {"", false},
        {"ftp://files.example", true, "ftp", "files.example", -1, "/"},
        {"velmora://connect?id=abc", true, "velmora", "connect", -1, "", "id=abc"},
        {"VELMORA://CONNECT/some/path?id=abc#id=xyz", true, "velmora", "CONNECT", -1, "/some/path", "id=abc"},
        {"velmora://connect:99?id=abc", true, "velmora", "connect", 99, "", "id=abc"},
        {"velmora:connect?id=abc", true, "velmora", nullptr, -1, "connect", "id=abc"},
        {"velmora://con nect", false},
        {"mailto:a@b", true, "mailto", nullptr, -1, "a@b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = parse_url(c.input);
        // ASSERT returns from the whole test function, so the first case with the wrong validity
        // ends the loop instead of dereferencing an empty optional.
        ASSERT_EQ(url.has_value(), c.ok);
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(url->scheme, c.scheme);
        ASSERT_EQ(url->host.has_value(), c.host != nullptr);
        if (c.host) {
            EXPECT_EQ(*url->host, c.host);
        }
        // The optional port is mapped to -1 when absent so it can be compared with the int field.
        EXPECT_EQ(url->port ? int(*url->port) : -1, c.port);
        EXPECT_EQ(url->path, c.path);
        ASSERT_EQ(url->query.has_value(), c.query != nullptr);
        if (c.query) {
            EXPECT_EQ(*url->query, c.query);
        }
    }
}

TEST(Url, DeepLinkForms) {
    struct Case {
        const char* input;
        bool valid;
        const char* scheme = "";
        // Host and query are optionals compared whole, so an empty host "" differs from no host at
        // all ("velmora:connect").
        std::optional<std::string> host = std::nullopt;
        std::optional<std::string> query = std::nullopt;
        // Port comes after query, so a case that expects a port must also spell out its query, as
        // "id=abc", 99 does.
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
        // Stray characters are percent-encoded, never refused; only those of the query's and the fragment's
        // encode sets are, so "`{}" of a non-special query, a lone "%" and a second "#" stay as written.
        {"velmora://connect?id=a b\"<>`{}", true, "velmora", "connect", "id=a%20b%22%3C%3E`{}"},
        {"velmora://connect?id=%zz%", true, "velmora", "connect", "id=%zz%"},
        {"velmora://connect?id=\xC3\xA9", true, "velmora", "connect", "id=%C3%A9"},
        {"velmora://connect?a#b#c", true, "velmora", "connect", "a", std::nullopt, "b#c"},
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse_url(c.input);
        ASSERT_EQ(url.has_value(), c.valid);
        if (!url) continue;
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->query, c.query);
        // An absent port becomes nullopt and a present one an int, so "connect:" with an empty
        // port compares equal to no port.
        EXPECT_EQ(url->port ? std::optional<int>(*url->port) : std::nullopt, c.port);
        EXPECT_EQ(url->fragment, c.fragment);
    }
}

// Pairs are compared as a whole vector, so order and duplicates such as the two "id" entries both
// matter.
TEST(ParseFormUrlencoded, PairsInOrder) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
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
        // "%ED%A0%80" gives three U+FFFD: after ED only 80..9F may follow, so A0 ends that
        // sequence after one byte, and A0 and 80 are then lone continuation bytes. "%E2%82" is one
        // truncated sequence of two bytes and gives a single U+FFFD.
        EXPECT_EQ(parse_form_urlencoded(c.input), c.pairs);
    }
}

}  // namespace
}  // namespace velmora::profiles
