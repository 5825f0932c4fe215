/*
 * Checks the two single-profile readers against each other: the text reader on a text, and the
 * value reader on nlohmann's parse of that same text, must accept the same inputs and give the
 * same error messages. The text reader also appends " at line L column C", so its errors are
 * compared by prefix or by substring. Further tests cover duplicate keys, which fault is reported
 * first, the array form's lengths and the profile-list text. The writers' compact and pretty
 * output must read back to equal records and match the library's own dump byte for byte.
 */
#include "profiles/profile_json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace velmora::profiles {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// The twelve keys a reader cannot do without, as member texts.
const char* const kRequired =
    R"("id":"p1","name":"Office","host":"h.example","username":"u","domain":"","rdpTcpPort":3389,)"
    R"("rdpUdpPort":3389,"udpPreferred":true,"clipboard":true,"audio":false,"certificateMode":"tofu",)"
    R"("updatedAt":"2026-01-02T03:04:05Z")";

// Wraps the required members in one object, with `extra` as further members after them; an empty
// `extra` gives just the twelve, with no stray comma.
std::string object_with(const std::string& extra) {
    return std::string("{") + kRequired + (extra.empty() ? "" : "," + extra) + "}";
}

// Both readers on the same text: the text reader directly, the value reader on nlohmann's parse of it.
struct Both {
    tl::expected<RemoteProfile, std::string> text;
    tl::expected<RemoteProfile, std::string> value;
};
// Json is the sorted-map type, so the value reader meets keys in byte-wise order while the text
// reader meets them in text order. Json::parse throws on malformed text, so callers pass only
// well-formed JSON here.
Both read_both(const std::string& text) { return {visit_profile_json(text), profile_from_value(Json::parse(text))}; }

// A profile built to exercise the writers and readers: quotation mark, backslash, control and
// non-ASCII bytes in strings, ports at 0 and 65535, non-default enumerations, and two folders
// whose list order must survive a round trip.
RemoteProfile rich_profile() {
    RemoteProfile p;
    p.id = "0b6f\"id\\";
    p.name = "B\xC3\xBCro / tab\there\x01 \x1f\x7f";
    p.protocol = ConnectionProtocol::Swift;
    p.host = "h";
    p.username = "user";
    p.domain = "CORP";
    p.rdp_tcp_port = 0;
    p.rdp_udp_port = 65535;
    p.vnc_port = 5901;
    p.ssh_port = 2222;
    p.ssh_terminal = "vt100";
    p.x11_forwarding = true;
    p.x11_command = "xterm\r\n";
    p.x11_close_xquartz = true;
    p.object_endpoint = "https://s3.example";
    p.object_region = "eu";
    p.object_access_key = "AK";
    p.object_container = "c";
    p.object_path_style = false;
    p.swift_project = "pr";
    p.swift_user_domain = "ud";
    p.swift_project_domain = "pd";
    p.swift_identity_path = "/v2.0";
    p.swift_auth_version = SwiftAuthVersion::V2;
    p.udp_preferred = true;
    p.clipboard = true;
    p.audio = true;
    p.display_mode = DisplayMode::Fullscreen;
    p.width = 1920;
    p.height = 1080;
    p.resize_behavior = ResizeBehavior::Fixed;
    p.color_depth = ColorDepth::Bpp16;
    p.shared_folders = {{"b", "/tmp/b"}, {"a", "/tmp/\xE2\x82\xAC"}};
    p.printer = true;
    p.smartcard = true;
    p.video = true;
    p.auto_reconnect = false;
    p.gateway_enabled = true;
    p.gateway_host = "gw";
    p.gateway_port = 8443;
    p.gateway_username = "gu";
    p.gateway_domain = "gd";
    p.certificate_mode = CertificateMode::Ignore;
    p.updated_at = "2026-12-15T08:00:00Z";
    return p;
}

// The values of a profile in declaration order: the array form.
Ordered array_form(const RemoteProfile& p) {
    std::string text;
    write_profile_compact(p, text);
    Ordered array = Ordered::array();
    // ordered_json keeps the keys in the order the compact writer emitted them, which is
    // declaration order, so pushing the values in that order gives the positional form.
    const Ordered object = Ordered::parse(text);
    for (const auto& [key, value] : object.items()) array.push_back(value);
    return array;
}

// With only the required keys, every other field must equal a default-constructed RemoteProfile;
// domain "" and audio false are left unset in `expected`, so the defaults must already hold those
// values.
TEST(ProfileJson, RequiredKeysAloneGiveTheDefaults) {
    const auto both = read_both(object_with(""));
    for (const auto* result : {&both.text, &both.value}) {
        ASSERT_TRUE(result->has_value()) << result->error();
        RemoteProfile expected;
        expected.id = "p1";
        expected.name = "Office";
        expected.host = "h.example";
        expected.username = "u";
        expected.rdp_tcp_port = expected.rdp_udp_port = 3389;
        expected.udp_preferred = expected.clipboard = true;
        expected.certificate_mode = CertificateMode::Tofu;
        expected.updated_at = "2026-01-02T03:04:05Z";
        EXPECT_EQ(**result, expected);
    }
}

TEST(ProfileJson, MissingRequiredFieldNamesTheFirstInDeclarationOrder) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    // Starts from an ordered object so the remaining keys keep their text order after erasing;
    // `extra` adds a differently cased spelling of id to show that key matching is byte-exact.
    auto without = [](std::initializer_list<const char*> keys, const char* extra = nullptr) {
        Ordered o = Ordered::parse(object_with(""));
        for (auto* k : keys) o.erase(k);
        if (extra) o[extra] = "p1";
        return o.dump();
    };
    // Where several required keys are absent, both readers name the one declared first, not the
    // one met first: name is reported before updatedAt.
    const Case cases[] = {
        {"empty object", "{}", "missing field `id`"},
        {"no updatedAt", without({"updatedAt"}), "missing field `updatedAt`"},
        {"no name nor updatedAt", without({"updatedAt", "name"}), "missing field `name`"},
        {"Id is no alias", without({"id"}, "Id"), "missing field `id`"},
        {"ID is no alias", without({"id"}, "ID"), "missing field `id`"},
        {"no certificateMode", without({"certificateMode"}), "missing field `certificateMode`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto both = read_both(c.text);
        ASSERT_FALSE(both.text.has_value());
        ASSERT_FALSE(both.value.has_value());
        // The value reader's error is the bare message; the text reader's begins with it (rfind at
        // position 0 is a prefix test) and then adds the position.
        EXPECT_EQ(both.value.error(), c.error);
        EXPECT_EQ(both.text.error().rfind(c.error, 0), 0u) << both.text.error();
    }
}

TEST(ProfileJson, FieldTypeRulesInBothReaders) {
    using Check = std::function<void(const RemoteProfile&)>;
    struct Case {
        const char* member;
        const char* error;  // a part of the error text, or nullptr for success
        Check check;
    };
    // Each member is appended to the required ones and read by both readers. Integer fields take
    // only JSON integers from 0 to 65535, and a float literal is refused even when it is integral.
    // Enumerations take an exact name, either as a string or as a map with one key whose value is
    // null. Folders may be [name, path] pairs or objects whose extra keys are ignored, and unknown
    // keys of any shape are skipped.
    const Case cases[] = {
        {R"("vncPort":null)", "invalid type: null, expected u16", {}},
        {R"("vncPort":"5900")", "invalid type: string \"5900\", expected u16", {}},
        {R"("vncPort":5900.0)", "invalid type: floating point `5900", {}},
        {R"("vncPort":1e3)", "invalid type: floating point", {}},
        {R"("vncPort":65535)", nullptr, [](const RemoteProfile& p) { EXPECT_EQ(p.vnc_port, 65535); }},
        {R"("vncPort":0)", nullptr, [](const RemoteProfile& p) { EXPECT_EQ(p.vnc_port, 0); }},
        {R"("vncPort":65536)", "invalid value: integer `65536`, expected u16", {}},
        {R"("vncPort":-1)", "invalid value: integer `-1`, expected u16", {}},
        {R"("vncPort":true)", "invalid type: boolean `true`, expected u16", {}},
        {R"("protocol":"RDP")", "unknown variant `RDP`, expected one of `rdp`, `vnc`, `ssh`, `sftp`, `mosh`, `s3`, `swift`", {}},
        {R"("protocol":{"vnc":null})", nullptr, [](const RemoteProfile& p) { EXPECT_EQ(p.protocol, ConnectionProtocol::Vnc); }},
        {R"("protocol":{"VNC":null})", "unknown variant `VNC`", {}},
        {R"("protocol":{"vnc":1})", "invalid type: integer `1`, expected unit variant", {}},
        {R"("protocol":{})", "invalid type: map, expected a string or a map with a single key", {}},
        {R"("protocol":{"vnc":null,"ssh":null})", "invalid type: map, expected a string or a map with a single key", {}},
        {R"("protocol":["vnc"])", "invalid type: sequence, expected enum ConnectionProtocol", {}},
        {R"("colorDepth":32)", "invalid type: integer `32`, expected enum ColorDepth", {}},
        {R"("colorDepth":"32")", nullptr, [](const RemoteProfile& p) { EXPECT_EQ(p.color_depth, ColorDepth::Bpp32); }},
        {R"("displayMode":"workarea")", nullptr, [](const RemoteProfile& p) { EXPECT_EQ(p.display_mode, DisplayMode::Workarea); }},
        {R"("swiftAuthVersion":"v4")", "unknown variant `v4`, expected one of `v2`, `v3`", {}},
        {R"("x11Forwarding":1)", "invalid type: integer `1`, expected a boolean", {}},
        {R"("x11Forwarding":"true")", "expected a boolean", {}},
        {R"("x11Forwarding":null)", "invalid type: null, expected a boolean", {}},
        {R"("sshTerminal":null)", "invalid type: null, expected a string", {}},
        {R"("sshTerminal":7)", "invalid type: integer `7`, expected a string", {}},
        {R"("sshTerminal":"  x\u0000y ")", nullptr, [](const RemoteProfile& p) { EXPECT_EQ(p.ssh_terminal, std::string("  x\0y ", 6)); }},
        {R"("sharedFolders":null)", "invalid type: null, expected a sequence", {}},
        {R"("sharedFolders":{})", "invalid type: map, expected a sequence", {}},
        {R"("sharedFolders":[])", nullptr, [](const RemoteProfile& p) { EXPECT_TRUE(p.shared_folders.empty()); }},
        {R"("sharedFolders":[["n","/p"],{"path":"/q","x":[1],"name":"m"}])", nullptr, [](const RemoteProfile& p) {
             EXPECT_EQ(p.shared_folders, (std::vector<SharedFolder>{{"n", "/p"}, {"m", "/q"}}));
         }},
        {R"("sharedFolders":[["n"]])", "invalid length 1, expected struct SharedFolder with 2 elements", {}},
        {R"("sharedFolders":[[]])", "invalid length 0, expected struct SharedFolder with 2 elements", {}},
        {R"("sharedFolders":[["n",5]])", "invalid type: integer `5`, expected a string", {}},
        {R"("sharedFolders":[{"name":"n"}])", "missing field `path`", {}},
        {R"("sharedFolders":[{"path":"p"}])", "missing field `name`", {}},
        {R"("sharedFolders":[{}])", "missing field `name`", {}},
        {R"("sharedFolders":["n"])", "invalid type: string \"n\", expected struct SharedFolder", {}},
        {R"("unknown":[{"deep":[1,2,{"x":null}]}],"other":null)", nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        const auto both = read_both(object_with(c.member));
        for (const auto* result : {&both.text, &both.value}) {
            if (c.error) {
                ASSERT_FALSE(result->has_value());
                EXPECT_NE(result->error().find(c.error), std::string::npos) << result->error();
            } else {
                ASSERT_TRUE(result->has_value()) << result->error();
                if (c.check) c.check(**result);
            }
        }
    }
}

// A three-element folder array fails differently in each reader: the text reader stops at the
// third element as trailing characters, while the value reader sees the whole array and reports
// its length.
TEST(ProfileJson, OverlongFolderArrays) {
    const auto both = read_both(object_with(R"("sharedFolders":[["n","p","x"]])"));
    ASSERT_FALSE(both.text.has_value());
    EXPECT_EQ(both.text.error().rfind("trailing characters at line 1", 0), 0u) << both.text.error();
    ASSERT_FALSE(both.value.has_value());
    EXPECT_EQ(both.value.error(), "invalid length 3, expected fewer elements in array");
}

// Duplicate detection exists only in the text reader, and only for keys it knows. A second id
// fails even though its value, an object, would be of the wrong type, because the key is checked
// before its value. A repeated unknown key passes, and a repeated name inside a folder object
// fails.
TEST(ProfileJson, DuplicateKeysOnlyInTextAndOnlyForKnownKeys) {
    struct Case {
        std::string text;
        const char* error;  // prefix; nullptr: accepted
    };
    const Case cases[] = {
        {object_with(R"("id":"again")"), "duplicate field `id`"},
        {object_with(R"("id":{"not":"looked at"})"), "duplicate field `id`"},
        {object_with(R"("x":1,"x":{"y":2})"), nullptr},
        {object_with(R"("sharedFolders":[{"name":"a","path":"b","name":"c"}])"), "duplicate field `name`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = visit_profile_json(c.text);
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
        } else {
            EXPECT_TRUE(r.has_value()) << r.error();
        }
    }
    // The parsed value holds each key once, so the value reader never sees a duplicate.
    EXPECT_TRUE(profile_from_value(Json::parse(cases[0].text)).has_value());
}

// Two faulty members, with width first in the text and audio first in byte order: the text reader
// stops at width, the value reader at audio.
TEST(ProfileJson, ValueReaderReportsTheFaultyKeyThatSortsFirstTextReaderTheFirstInText) {
    const auto both = read_both(object_with(R"("width":"wide","audio":"loud")"));
    ASSERT_FALSE(both.text.has_value());
    ASSERT_FALSE(both.value.has_value());
    EXPECT_EQ(both.text.error().rfind("invalid type: string \"wide\", expected u16", 0), 0u) << both.text.error();
    EXPECT_EQ(both.value.error(), "invalid type: string \"loud\", expected a boolean");
}

TEST(ProfileJson, TextErrorsCarryLineAndColumn) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"{\n  \"id\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 9"},
        {"{\n  \"id\": \"a\",\n  \"id\": 1}", "duplicate field `id` at line 3 column 6"},
        {"{\"id\":\"a\"\n}", "missing field `name` at line 2 column 1"},
        {"\"profile\"", "invalid type: string \"profile\", expected struct RemoteProfile at line 1 column 9"},
        {"{\"vncPort\": 70000}", "invalid value: integer `70000`, expected u16 at line 1 column 17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = visit_profile_json(c.text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
}

// Every prefix of the 44-value array is refused by both readers with the same length error. The
// full array then reads back equal, one extra value is refused, and a trailing comma is a syntax
// error.
TEST(ProfileJson, ArrayFormLengths) {
    const Ordered full = array_form(rich_profile());
    ASSERT_EQ(full.size(), 44u);
    // The number reported for each shorter length: the first field past the end without a default.
    auto expected_number = [](std::size_t n) -> std::size_t {
        // The numbers it returns unchanged are 0, 1, 3 to 7, 24 to 26, 42 and 43: twelve of them,
        // as many as the required keys. Any other length rounds up to the next of these, so n = 2
        // reports 3 and n = 10 reports 24.
        if (n <= 1) return n;
        if (n <= 3) return 3;
        if (n <= 7) return n;
        if (n <= 24) return 24;
        if (n <= 26) return n;
        if (n <= 42) return 42;
        return 43;
    };
    for (std::size_t n = 0; n < 44; ++n) {
        SCOPED_TRACE(n);
        Ordered shorter = Ordered::array();
        for (std::size_t i = 0; i < n; ++i) shorter.push_back(full[i]);
        const auto both = read_both(shorter.dump());
        const std::string error =
            "invalid length " + std::to_string(expected_number(n)) + ", expected struct RemoteProfile with 44 elements";
        ASSERT_FALSE(both.value.has_value());
        EXPECT_EQ(both.value.error(), error);
        ASSERT_FALSE(both.text.has_value());
        EXPECT_EQ(both.text.error().rfind(error + " at line 1", 0), 0u) << both.text.error();
    }
    const auto exact = read_both(full.dump());
    ASSERT_TRUE(exact.text.has_value()) << exact.text.error();
    EXPECT_EQ(*exact.text, rich_profile());
    ASSERT_TRUE(exact.value.has_value()) << exact.value.error();
    EXPECT_EQ(*exact.value, rich_profile());

    // A 45th value: the value reader counts it and reports the length, while the text reader stops
    // as soon as that value starts.
    Ordered longer = full;
    longer.push_back(1);
    EXPECT_EQ(profile_from_value(Json::parse(longer.dump())).error(),
              "invalid length 45, expected fewer elements in array");
    const auto text_error = visit_profile_json(longer.dump()).error();
    EXPECT_EQ(text_error.rfind("trailing characters at line 1", 0), 0u) << text_error;

    // Inserting before the closing bracket gives "..., ]", which nlohmann's parser itself refuses
    // as a syntax error rather than the reader's own rules.
    std::string trailing_comma = full.dump();
    trailing_comma.insert(trailing_comma.size() - 1, ",");
    const auto comma_error = visit_profile_json(trailing_comma).error();
    EXPECT_NE(comma_error.find("syntax error"), std::string::npos) << comma_error;
    EXPECT_NE(comma_error.find("unexpected ']'"), std::string::npos) << comma_error;
}

TEST(ProfileJson, BothLayoutsReadBackToAnEqualRecord) {
    // One rich profile and one with only the required keys, so both defaults and non-defaults pass
    // through each layout.
    const ProfileList list = {rich_profile(), *visit_profile_json(object_with(""))};
    std::string compact, pretty;
    write_profile_list_compact(list, compact);
    write_profile_list_pretty(list, pretty);
    for (const auto* text : {&compact, &pretty}) {
        const auto back = read_profile_list_json(*text);
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, list);
        // The library's own writer agrees byte for byte.
        EXPECT_EQ(*text, Ordered::parse(*text).dump(text == &pretty ? 2 : -1));
    }
    EXPECT_EQ(compact.find('\n'), std::string::npos);
}

TEST(ProfileJson, Escaping) {
    std::string out;
    write_json_string("q\" b\\ t\t \x01 \x1f \x7f / \xC3\xA4 \b\f\n\r", out);
    EXPECT_EQ(out, "\"q\\\" b\\\\ t\\t \\u0001 \\u001f \x7f / \xC3\xA4 \\b\\f\\n\\r\"");
}

TEST(ProfileJson, EmptyListIsTwoCharacters) {
    std::string compact, pretty;
    write_profile_list_compact({}, compact);
    write_profile_list_pretty({}, pretty);
    EXPECT_EQ(compact, "[]");
    EXPECT_EQ(pretty, "[]");
}

TEST(ProfileJson, PrettyLayoutMatchesTheHandMadeFile) {
    // Binary mode avoids any line-ending translation. Reading the file and writing the list back
    // must give the same bytes, so the fixture fixes the pretty layout, including the escaped
    // quotation marks in the folder path.
    std::ifstream in(VELMORA_FIXTURES "/profile_one_folder.json", std::ios::binary);
    ASSERT_TRUE(in) << "fixture missing";
    std::stringstream golden;
    golden << in.rdbuf();

    auto read = read_profile_list_json(golden.str());
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front().shared_folders, (std::vector<SharedFolder>{{"Daten", "/home/u/Daten \"neu\""}}));
    std::string written;
    write_profile_list_pretty(*read, written);
    EXPECT_EQ(written, golden.str());
}

TEST(ProfileJson, ListTextAroundTheArray) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // prefix; nullptr: reads as the empty list
    };
    // Errors from nlohmann's own parser read "line L, column C" with a comma, and those from the
    // reader's rules read "line L column C" without one. The byte-order mark is refused before
    // parsing, with a message in the second style. In the last case reading stops at the second
    // element's printer value, and the trailing 7 is never reached.
    const Case cases[] = {
        {"blanks and line feeds around []", " \r\n\t[ \n ]\n ", nullptr},
        {"empty text", "", "parse error at line 1, column 1"},
        {"white space only", " \n", "parse error at line 2, column 1"},
        {"byte-order mark", "\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
        {"object instead of array", object_with(""), "invalid type: map, expected a sequence at line 1 column 1"},
        {"trailing characters", "[] x", "parse error at line 1, column 4"},
        {"element that is no profile", "[null]", "invalid type: null, expected struct RemoteProfile at line 1 column 5"},
        {"first bad element ends reading", "[" + object_with("") + "," + object_with("\"printer\":1") + ",7]",
         "invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = read_profile_list_json(c.text);
        if (!c.error) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_TRUE(r->empty());
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
        }
    }
}

}  // namespace
}  // namespace velmora::profiles
