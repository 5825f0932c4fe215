/*
 * Pins the exact texts that the error builders give the page, the lossy UTF-8 form used for paths,
 * and the profile record's default field values. The expected system texts depend on the
 * platform's errno numbers and its strerror wording.
 */
#include "profiles/error_text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "profiles/remote_profile.hpp"
#include "profiles/utf8.hpp"

namespace velmora::profiles {
namespace {

TEST(ErrorText, BuildersJoinKeyAndDetailWithOneSeparator) {
    struct Case {
        const char* name;
        std::string built;
        std::string expected;
    };
    // The cases cover an empty detail, a detail that itself holds U+001F (not escaped), JSON and
    // I/O details, and a plain text used as the detail.
    const Case cases[] = {
        {"empty detail keeps the separator", keyed_error_text(keys::kShareNoComma, ""), "err.shareNoComma\x1f"},
        {"detail holding U+001F is inserted unchanged", keyed_error_text(keys::kShareNoComma, "a\x1f" "b"),
         "err.shareNoComma\x1f" "a\x1f" "b"},
        {"json message", keyed_error_json(keys::kProfileFileInvalid, JsonError{"missing field `id` at line 1 column 2"}),
         "err.profileFileInvalid\x1fmissing field `id` at line 1 column 2"},
        {"system error: description and number", keyed_error_io(keys::kProfileWrite, IoError::from_errno(ENOSPC)),
         "err.profileWrite\x1fNo space left on device (os error 28)"},
        {"std::error_code", keyed_error_io(keys::kProfileWrite, std::error_code(EACCES, std::system_category())),
         "err.profileWrite\x1fPermission denied (os error 13)"},
        {"own wording", keyed_error_io(keys::kProfileWrite, IoError::other("stream did not contain valid UTF-8")),
         "err.profileWrite\x1fstream did not contain valid UTF-8"},
        {"own detail text", keyed_error_text(keys::kProfileWrite, std::string(keys::kNoFreeTemporaryFile)),
         "err.profileWrite\x1fkeine freie tempor\xC3\xA4re Profildatei"},
    };
    // Each result was built when the table was made, so this loop only compares texts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.built, c.expected);
    }
}

TEST(ErrorText, PathFormShowsIllFormedBytesAsReplacementCharacter) {
    // The path holds a lone ill-formed byte and a cut-off multibyte sequence. In the expected text
    // each of them becomes a single replacement character.
    const std::filesystem::path path("/home/u/\xFF" "a/\xE2\x82profiles.json");
    const auto text = keyed_error_text(keys::kProfileFileUnreadable,
                                       path_error_detail(path, IoError::from_errno(EISDIR)));
    EXPECT_EQ(text,
              "err.profileFileUnreadable\x1f/home/u/\xEF\xBF\xBD" "a/\xEF\xBF\xBDprofiles.json: Is a directory (os error 21)");
    // The whole keyed text must be valid UTF-8, so the page always receives well-formed text even
    // for a path of any bytes.
    EXPECT_TRUE(is_valid_utf8(text));
}

// The lossy form replaces each ill-formed byte separately. The overlong, surrogate and
// above-U+10FFFF cases give as many replacements as input bytes, while a truncated but well-begun
// sequence gives one.
TEST(Utf8, ValidityAndLossyForm) {
    struct Case {
        const char* name;
        std::string input;
        bool valid;
        std::string lossy;
    };
    const Case cases[] = {
        {"ascii", "abc", true, "abc"},
        {"umlaut and emoji", "\xC3\xA4\xF0\x9F\x98\x80", true, "\xC3\xA4\xF0\x9F\x98\x80"},
        {"overlong slash", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"truncated three-byte form is one replacement", "a\xE2\x82", false, "a\xEF\xBF\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"byte-order mark is valid", "\xEF\xBB\xBF", true, "\xEF\xBB\xBF"},
    };
    // Validity and the lossy form are checked on the same input, so a valid input must come back
    // unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.input), c.valid);
        EXPECT_EQ(utf8_lossy(c.input), c.lossy);
    }
}

// A default-built profile must carry the same values the reader uses when a key is absent. A
// change to either side must be made on both.
TEST(RemoteProfileRecord, DefaultsAreTheReadersValuesForAbsentKeys) {
    const RemoteProfile p;
    EXPECT_EQ(p.protocol, ConnectionProtocol::Rdp);
    EXPECT_EQ(p.vnc_port, 5900);
    EXPECT_EQ(p.ssh_port, 22);
    EXPECT_EQ(p.ssh_terminal, "xterm-256color");
    EXPECT_EQ(p.swift_identity_path, "/identity/v3");
    EXPECT_EQ(p.swift_auth_version, SwiftAuthVersion::V3);
    EXPECT_EQ(p.display_mode, DisplayMode::Window);
    EXPECT_EQ(p.width, 1600);
    EXPECT_EQ(p.height, 1000);
    EXPECT_EQ(p.resize_behavior, ResizeBehavior::Dynamic);
    EXPECT_EQ(p.color_depth, ColorDepth::Auto);
    EXPECT_TRUE(p.auto_reconnect);
    EXPECT_TRUE(p.object_path_style);
    EXPECT_EQ(p.gateway_port, 443);
    EXPECT_TRUE(p.shared_folders.empty());
}

}  // namespace
}  // namespace velmora::profiles
