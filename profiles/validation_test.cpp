/*
 * Tests the profile validator and the text helpers it rests on. Each row of the main table starts
 * from a profile that passes for its protocol, makes one or two edits and expects either "ok" or
 * the exact first error the validator returns, so the table also fixes which rule runs first. The
 * text-rule tests pin down which characters count as blanks, line breaks, terminal-name characters
 * and ".." path segments. A last test reads a profile out of a JSON argument object and tells a
 * missing key apart from a malformed one.
 */
#include "profiles/validation.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "profiles/error_text.hpp"
#include "profiles/text_rules.hpp"

namespace velmora::profiles {
namespace {

// Fills the fields of every protocol at once, so one base passes for each protocol of the "valid"
// rows and a single edit decides the outcome; 1600 x 1000 is even and above the smallest window,
// and the id holds no blank.
RemoteProfile valid_of(ConnectionProtocol kind) {
    RemoteProfile p;
    p.id = "3f2b8c1e";
    p.name = "Office";
    p.protocol = kind;
    p.host = "host.example";
    p.username = "anna";
    // Both RDP ports get 3389 by chained assignment; the VNC and SSH ports stay as RemoteProfile
    // sets them.
    p.rdp_tcp_port = p.rdp_udp_port = 3389;
    p.width = 1600;
    p.height = 1000;
    p.certificate_mode = CertificateMode::Tofu;
    p.object_endpoint = "https://s3.example";
    p.object_region = "eu-1";
    p.object_access_key = "AKID";
    p.swift_project = "proj";
    return p;
}

// Collapses the result into one string so a row can expect "ok" and an error key alike.
std::string error_of(const RemoteProfile& p) {
    auto r = validate_profile(p);
    return r ? std::string("ok") : r.error();
}

TEST(TextRules, WhiteSpaceAndTrim) {
    // All 25 White_Space characters, as UTF-8, trim away; U+001C..U+001F and U+200B do not.
    const std::u32string all = U"\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007"
                               U"\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
    // Guards the count, so a lost or doubled escape in the literal fails here instead of quietly
    // shrinking the loop below.
    ASSERT_EQ(all.size(), 25u);
    // std::hex puts the failing character's number in the message.
    for (char32_t c : all) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    const std::string ws = "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
                           "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
    // Blanks of one, two and three bytes are stripped from both ends, while the inner blank of "a
    // b" stays.
    EXPECT_EQ(trim(ws + "a b" + ws), "a b");
    EXPECT_EQ(trim(ws), "");
    // Controls and zero-width characters outside the blank set are no blanks, so trim keeps them,
    // as the next line shows for U+001F.
    for (char32_t c : {char32_t{0x1C}, char32_t{0x1F}, char32_t{0x200B}, char32_t{0xFEFF}}) EXPECT_FALSE(is_white_space(c));
    EXPECT_EQ(trim("\x1f" "a\x1f"), "\x1f" "a\x1f");
    EXPECT_EQ(trim(" \xFF "), "\xFF");  // an ill-formed byte is an ordinary character
    // has_whitespace decodes multi-byte characters, so a three-byte blank between letters is
    // found; a U+001C control in the same spot is not.
    EXPECT_TRUE(has_whitespace("a\xE3\x80\x80" "b"));
    EXPECT_FALSE(has_whitespace("a\x1c" "b"));
}

// check_no_line_break refuses only LF and CR; VT, FF, U+0085, U+2028 and U+2029 all pass.
TEST(TextRules, LineBreaksTerminalAlphabetAndDotDot) {
    EXPECT_FALSE(check_no_line_break("a\rb").has_value());
    EXPECT_EQ(check_no_line_break("a\nb").error(), "err.argumentLineBreak");
    for (const char* text : {"a\vb", "a\fb", "a\xC2\x85" "b", "a\xE2\x80\xA8" "b", "a\xE2\x80\xA9" "b"})
        EXPECT_TRUE(check_no_line_break(text).has_value()) << text;

    // The letters, digits and '-', '+', '.', '_' of this sample pass; a blank, a non-ASCII letter,
    // '/' and ':' are refused.
    EXPECT_FALSE(has_bad_terminal_char("xterm-256color+._Z"));
    for (const char* text : {"xterm 256", "x\xC3\xA4", "a/b", "a:b"}) EXPECT_TRUE(has_bad_terminal_char(text)) << text;

    struct Case {
        const char* path;
        bool dot_dot;
    };
    // Only a whole segment equal to ".." counts: "..." and "..a" do not, a bare ".." and a
    // trailing one do, and doubled slashes around it do not hide it.
    for (const auto& c : {Case{"/identity/v3", false}, Case{"/a/../b", true}, Case{"/a/..", true}, Case{"..", true},
                          Case{"/.../b", false}, Case{"/..a/", false}, Case{"//..//", true}}) {
        EXPECT_EQ(has_dot_dot_segment(c.path), c.dot_dot) << c.path;
    }
}

// For S3 and Swift the endpoint is trimmed and needs an http or https scheme, in any letter case,
// and a host; line breaks in container or identity path fail; S3 needs a non-blank region, Swift a
// user and a project; the Swift identity path is not trimmed, must start with '/', hold no ".."
// segment and be at most 512 bytes. In window mode RDP needs at least 640 x 480 and an even width,
// which fullscreen and work area skip. An enabled gateway needs a trimmed host without blank or
// colon and a nonzero port.
TEST(Validation, EachRuleWithItsKey) {
    using Edit = std::function<void(RemoteProfile&)>;
    // The last group's rows give the order of the checks: id and name, host, user and domain line
    // breaks, shared folders, ports, X11 command, endpoint, then line breaks in the object-storage
    // texts before credentials, and for RDP the size, smallness before oddness, before the
    // gateway.
    struct Case {
        const char* name;
        ConnectionProtocol kind;
        Edit edit;
        const char* expected;
    };
    using P = ConnectionProtocol;
    // Captured by value so the row checks the upper limit exactly; the 1025-byte row reaches its
    // length with a two-byte character, so the limit counts bytes.
    const std::string x1024(1024, 'x');
    // Id and name only need something left after trimming; the host may hold no blank, leading or
    // inner, and S3 may leave it empty; folder names are trimmed before the line-break check, so a
    // trailing LF passes; a comma in a folder's name or path reports the trimmed name after a
    // U+001F byte, controls kept; ports count only for protocols that use them, 0 failing; the
    // trimmed terminal type must be 1 to 64 allowed characters for SSH and Mosh.
    const Case cases[] = {
        {"valid rdp", P::Rdp, [](RemoteProfile&) {}, "ok"},
        {"valid vnc", P::Vnc, [](RemoteProfile&) {}, "ok"},
        {"valid ssh", P::Ssh, [](RemoteProfile&) {}, "ok"},
        {"valid mosh", P::Mosh, [](RemoteProfile&) {}, "ok"},
        {"valid s3", P::S3, [](RemoteProfile&) {}, "ok"},
        {"valid swift", P::Swift, [](RemoteProfile&) {}, "ok"},
        // 1 id and name
        {"id of white space only", P::Rdp, [](RemoteProfile& p) { p.id = " \t\xE3\x80\x80"; }, "err.profileNeedsIdAndName"},
        {"id with inner blanks passes", P::Rdp, [](RemoteProfile& p) { p.id = "a b"; }, "ok"},
        {"empty name", P::Vnc, [](RemoteProfile& p) { p.name = ""; }, "err.profileNeedsIdAndName"},
        // 2 host
        {"empty host", P::Ssh, [](RemoteProfile& p) { p.host = " "; }, "err.hostRequired"},
        {"leading blank in host", P::Rdp, [](RemoteProfile& p) { p.host = " h"; }, "err.hostRequired"},
        {"no-break space inside host", P::Rdp, [](RemoteProfile& p) { p.host = "h\xC2\xA0x"; }, "err.hostRequired"},
        {"s3 with empty host", P::S3, [](RemoteProfile& p) { p.host = ""; }, "ok"},
        {"swift host with a blank", P::Swift, [](RemoteProfile& p) { p.host = "a b"; }, "err.hostRequired"},
        // 3 user, domain
        {"line feed in username", P::Vnc, [](RemoteProfile& p) { p.username = "a\n"; }, "err.argumentLineBreak"},
        {"carriage return in domain", P::Rdp, [](RemoteProfile& p) { p.domain = "\rD"; }, "err.argumentLineBreak"},
        {"line separator is no line break", P::Rdp, [](RemoteProfile& p) { p.domain = "D\xE2\x80\xA8"; }, "ok"},
        // 4 shared folders, every protocol
        {"folder without path", P::Ssh, [](RemoteProfile& p) { p.shared_folders = {{"n", " "}}; }, "err.shareNeedsNameAndPath"},
        {"folder name ending in line feed passes", P::Rdp, [](RemoteProfile& p) { p.shared_folders = {{"n\n", "/p"}}; }, "ok"},
        {"line feed inside trimmed name", P::Rdp, [](RemoteProfile& p) { p.shared_folders = {{"a\nb", "/p"}}; }, "err.argumentLineBreak"},
        {"comma in name", P::Rdp, [](RemoteProfile& p) { p.shared_folders = {{" a,b ", "/p"}}; }, "err.shareNoComma\x1f" "a,b"},
        {"comma only in path names the folder", P::Rdp, [](RemoteProfile& p) { p.shared_folders = {{" Daten ", "/p,q"}}; }, "err.shareNoComma\x1f" "Daten"},
        {"U+001F in the name goes into the detail", P::Rdp, [](RemoteProfile& p) { p.shared_folders = {{"a\x1f,", "/p"}}; }, "err.shareNoComma\x1f" "a\x1f,"},
        {"second folder checked after the first", P::Rdp, [](RemoteProfile& p) { p.shared_folders = {{"a", "/p"}, {"", "/q"}}; }, "err.shareNeedsNameAndPath"},
        // 5 ports and terminal type
        {"rdp udp port 0", P::Rdp, [](RemoteProfile& p) { p.rdp_udp_port = 0; }, "err.portRange"},
        {"vnc ignores rdp ports", P::Vnc, [](RemoteProfile& p) { p.rdp_tcp_port = 0; }, "ok"},
        {"vnc port 0", P::Vnc, [](RemoteProfile& p) { p.vnc_port = 0; }, "err.portRange"},
        {"ssh port 0", P::Sftp, [](RemoteProfile& p) { p.ssh_port = 0; }, "err.portRange"},
        {"s3 port 0 passes", P::S3, [](RemoteProfile& p) { p.rdp_tcp_port = p.vnc_port = p.ssh_port = 0; }, "ok"},
        {"terminal type trimmed", P::Ssh, [](RemoteProfile& p) { p.ssh_terminal = "  xterm-256color \t"; }, "ok"},
        {"terminal type with inner blank", P::Ssh, [](RemoteProfile& p) { p.ssh_terminal = "xterm 256"; }, "err.sshTerminalInvalid"},
        {"terminal type 64 letters", P::Ssh, [](RemoteProfile& p) { p.ssh_terminal = std::string(64, 'a'); }, "ok"},
        {"terminal type 65 letters", P::Ssh, [](RemoteProfile& p) { p.ssh_terminal = std::string(65, 'a'); }, "err.sshTerminalInvalid"},
        {"terminal type with umlaut", P::Mosh, [](RemoteProfile& p) { p.ssh_terminal = "xterm\xC3\xA4"; }, "err.sshTerminalInvalid"},
        {"empty terminal type", P::Ssh, [](RemoteProfile& p) { p.ssh_terminal = " "; }, "err.sshTerminalInvalid"},
        {"rdp ignores terminal type", P::Rdp, [](RemoteProfile& p) { p.ssh_terminal = ""; }, "ok"},
        // 6 X11 command
        {"x11 command 1024 bytes", P::Rdp, [x1024](RemoteProfile& p) { p.x11_command = x1024; }, "ok"},
        {"x11 command 1025 bytes", P::Ssh, [](RemoteProfile& p) { p.x11_command = std::string(1023, 'x') + "\xC3\xA4"; }, "err.x11CommandInvalid"},
        {"x11 command line break", P::S3, [](RemoteProfile& p) { p.x11_command = "a\rb"; }, "err.argumentLineBreak"},
        // 7 object storage
        {"endpoint scheme in capitals", P::S3, [](RemoteProfile& p) { p.object_endpoint = " HTTPS://s3.example "; }, "ok"},
        {"endpoint ftp", P::S3, [](RemoteProfile& p) { p.object_endpoint = "ftp://s3.example"; }, "err.objectEndpointInvalid"},
        {"endpoint bare host", P::Swift, [](RemoteProfile& p) { p.object_endpoint = "s3.example"; }, "err.objectEndpointInvalid"},
        {"endpoint without host", P::S3, [](RemoteProfile& p) { p.object_endpoint = "http://"; }, "err.objectEndpointInvalid"},
        {"rdp ignores endpoint", P::Rdp, [](RemoteProfile& p) { p.object_endpoint = "nonsense"; }, "ok"},
        {"line break in container", P::S3, [](RemoteProfile& p) { p.object_container = "c\n"; }, "err.argumentLineBreak"},
        {"line break in identity path", P::S3, [](RemoteProfile& p) { p.swift_identity_path = "/a\n"; }, "err.argumentLineBreak"},
        {"s3 without region", P::S3, [](RemoteProfile& p) { p.object_region = " "; }, "err.s3CredentialsRequired"},
        {"s3 skips the rdp rules", P::S3, [](RemoteProfile& p) { p.width = 1; p.swift_identity_path = ""; }, "ok"},
        {"swift without user", P::Swift, [](RemoteProfile& p) { p.username = ""; }, "err.swiftCredentialsRequired"},
        {"swift without project", P::Swift, [](RemoteProfile& p) { p.swift_project = "\t"; }, "err.swiftCredentialsRequired"},
        {"swift path without slash", P::Swift, [](RemoteProfile& p) { p.swift_identity_path = "identity/v3"; }, "err.swiftPathInvalid"},
        {"swift empty path", P::Swift, [](RemoteProfile& p) { p.swift_identity_path = ""; }, "err.swiftPathInvalid"},
        {"swift path with ..", P::Swift, [](RemoteProfile& p) { p.swift_identity_path = "/a/../b"; }, "err.swiftPathInvalid"},
        {"swift path ending in ..", P::Swift, [](RemoteProfile& p) { p.swift_identity_path = "/a/.."; }, "err.swiftPathInvalid"},
        {"swift path of three dots", P::Swift, [](RemoteProfile& p) { p.swift_identity_path = "/.../v3"; }, "ok"},
        {"swift path of 512 bytes", P::Swift, [](RemoteProfile& p) { p.swift_identity_path = "/" + std::string(511, 'a'); }, "ok"},
        {"swift path of 513 bytes", P::Swift, [](RemoteProfile& p) { p.swift_identity_path = "/" + std::string(512, 'a'); }, "err.swiftPathInvalid"},
        {"swift path not trimmed", P::Swift, [](RemoteProfile& p) { p.swift_identity_path = " /v3"; }, "err.swiftPathInvalid"},
        // 8 rdp size and gateway
        {"640 x 480", P::Rdp, [](RemoteProfile& p) { p.width = 640; p.height = 480; }, "ok"},
        {"641 x 480", P::Rdp, [](RemoteProfile& p) { p.width = 641; p.height = 480; }, "err.oddDimensions"},
        {"638 x 480", P::Rdp, [](RemoteProfile& p) { p.width = 638; p.height = 480; }, "err.windowTooSmall"},
        {"640 x 479", P::Rdp, [](RemoteProfile& p) { p.width = 640; p.height = 479; }, "err.windowTooSmall"},
        {"641 x 480 in fullscreen", P::Rdp, [](RemoteProfile& p) { p.width = 641; p.display_mode = DisplayMode::Fullscreen; }, "ok"},
        {"0 x 0 in work area", P::Rdp, [](RemoteProfile& p) { p.width = p.height = 0; p.display_mode = DisplayMode::Workarea; }, "ok"},
        {"vnc ignores the size", P::Vnc, [](RemoteProfile& p) { p.width = 3; }, "ok"},
        {"gateway host with colon", P::Rdp, [](RemoteProfile& p) { p.gateway_enabled = true; p.gateway_host = "gw:443"; }, "err.gatewayHostColon"},
        {"gateway host with inner blank", P::Rdp, [](RemoteProfile& p) { p.gateway_enabled = true; p.gateway_host = "g w"; }, "err.gatewayHostRequired"},
        {"gateway host trimmed", P::Rdp, [](RemoteProfile& p) { p.gateway_enabled = true; p.gateway_host = " gw "; }, "ok"},
        {"gateway host of blanks", P::Rdp, [](RemoteProfile& p) { p.gateway_enabled = true; p.gateway_host = "  "; }, "err.gatewayHostRequired"},
        {"gateway off ignores its fields", P::Rdp, [](RemoteProfile& p) { p.gateway_host = "  "; p.gateway_port = 0; p.gateway_username = "\n"; }, "ok"},
        {"gateway port 0", P::Rdp, [](RemoteProfile& p) { p.gateway_enabled = true; p.gateway_host = "gw"; p.gateway_port = 0; }, "err.gatewayPortRange"},
        {"gateway domain line break", P::Rdp, [](RemoteProfile& p) { p.gateway_enabled = true; p.gateway_host = "gw"; p.gateway_domain = "\r"; }, "err.argumentLineBreak"},
        // order between rules
        {"empty name before port 0", P::Rdp, [](RemoteProfile& p) { p.name = ""; p.rdp_tcp_port = 0; }, "err.profileNeedsIdAndName"},
        {"host before line break", P::Rdp, [](RemoteProfile& p) { p.host = ""; p.username = "\n"; }, "err.hostRequired"},
        {"user line break before folder", P::Rdp, [](RemoteProfile& p) { p.username = "\n"; p.shared_folders = {{"", ""}}; }, "err.argumentLineBreak"},
        {"folder before port", P::Rdp, [](RemoteProfile& p) { p.shared_folders = {{"", ""}}; p.rdp_tcp_port = 0; }, "err.shareNeedsNameAndPath"},
        {"port before x11 command", P::Ssh, [](RemoteProfile& p) { p.ssh_port = 0; p.x11_command = "\n"; }, "err.portRange"},
        {"x11 command before endpoint", P::S3, [](RemoteProfile& p) { p.x11_command = "\n"; p.object_endpoint = ""; }, "err.argumentLineBreak"},
        {"endpoint before credentials", P::S3, [](RemoteProfile& p) { p.object_endpoint = ""; p.object_region = ""; }, "err.objectEndpointInvalid"},
        {"line break before credentials", P::Swift, [](RemoteProfile& p) { p.swift_user_domain = "\n"; p.username = ""; }, "err.argumentLineBreak"},
        {"too small before odd", P::Rdp, [](RemoteProfile& p) { p.width = 639; }, "err.windowTooSmall"},
        {"size before gateway", P::Rdp, [](RemoteProfile& p) { p.width = 641; p.gateway_enabled = true; }, "err.oddDimensions"},
    };
    for (const auto& c : cases) {
        // Adds the row's name to any failure message.
        SCOPED_TRACE(c.name);
        // A fresh base per row, so no edit leaks into the next case.
        RemoteProfile p = valid_of(c.kind);
        c.edit(p);
        // Copied after the edit, so the comparison below sees only what validation itself might
        // change; it relies on RemoteProfile's operator==.
        const RemoteProfile before = p;
        EXPECT_EQ(error_of(p), c.expected);
        EXPECT_EQ(p, before);  // the validator only reads
    }
}

// read_profile_arg takes the object under "profile" and ignores keys it does not know, inside and
// beside it; its error sets `missing` only when that key is absent.
TEST(ProfileArg, ReadsTheProfileKeyFromTheArguments) {
    const auto arguments = nlohmann::json::parse(
        R"({"profile":{"id":"p","name":"n","host":"h","username":"","domain":"","rdpTcpPort":1,"rdpUdpPort":1,)"
        R"("udpPreferred":false,"clipboard":false,"audio":false,"certificateMode":"prompt","updatedAt":"",)"
        R"("futureKey":[1]},"other":1})");
    const auto read = read_profile_arg(arguments);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->id, "p");

    // A neighbouring "profileId" key does not stand in for "profile".
    auto missing = read_profile_arg(nlohmann::json::parse(R"({"profileId":"p"})"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().missing);

    // Present but incomplete: the message names the absent field instead.
    auto invalid = read_profile_arg(nlohmann::json::parse(R"({"profile":{"id":"p"}})"));
    ASSERT_FALSE(invalid.has_value());
    EXPECT_FALSE(invalid.error().missing);
    EXPECT_EQ(invalid.error().message, "missing field `name`");
}

}  // namespace
}  // namespace velmora::profiles
