/*
 * These tests check the bundle suffix, XML escaping and the Info.plist text against a fixture
 * file, and then prepare_session_bundle. Each bundle test points HOME at a temporary folder
 * holding "MacFreeRDP.app", with a plain-file client in Contents/MacOS and an empty Resources
 * folder but no Frameworks. They check the returned program, the links, the clearing of the
 * session folder and the fallbacks when a link is dangling or foreign.
 */
#include "sessions/rdp/session_bundle.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "sessions/rdp/testing/rdp_test_support.hpp"

namespace velmora::sessions::rdp {
namespace {

namespace fs = std::filesystem;
using testing::rdp_profile;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(SessionBundleSuffix, LettersAndDigitsStay) {
    const struct {
        const char* id;
        const char* suffix;
    } cases[] = {
        {"ab-12_x.y", "ab-12-x-y"}, {"Käse", "K-se"}, {"", "unbenannt"}, {" a ", "-a-"}, {"😀1", "-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(session_bundle_suffix(c.id), c.suffix);
    }
}

TEST(XmlEscape, AmpersandFirstQuotesStay) {
    // "&lt;" in the input turns into "&amp;lt;", which shows a single pass; both kinds of quote
    // pass through unchanged.
    EXPECT_EQ(xml_escape("R&D <Test> &lt; \"'"), "R&amp;D &lt;Test&gt; &amp;lt; \"'");
}

TEST(SessionInfoPlist, LineForLine) {
    EXPECT_EQ(session_info_plist("com.velmora.session.ab-12-x-y", "R&D <Test> \"q\" 'a'"),
              read_file(fs::path(VELMORA_FIXTURES) / "rdp" / "session-Info.plist"));
}

class SessionBundle : public ::testing::Test {
protected:
    TempDir tmp;
    // This is where the data folder lies under the moved HOME; the session folders are created
    // beneath it.
    fs::path data = tmp.path() / "home" / "Library/Application Support/Velmora";
    fs::path client_app = tmp.path() / "MacFreeRDP.app";
    fs::path executable = client_app / "Contents" / "MacOS" / "sdl-freerdp";
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    profiles::RemoteProfile profile = rdp_profile("ab-12_x.y");

    void SetUp() override {
        ::setenv("HOME", (tmp.path() / "home").c_str(), 1);
        write_file(executable, "client");
        fs::create_directories(client_app / "Contents" / "Resources");
    }
    void TearDown() override { ::setenv("HOME", saved_home.c_str(), 1); }

    // sanitize_file_name leaves "ab-12_x.y" unchanged, while the bundle suffix turns it into
    // "ab-12-x-y".
    fs::path session_folder() const { return data / "sessions" / "ab-12_x.y"; }
    // "Office" is the display name of rdp_profile, as the plist check below shows.
    fs::path contents() const { return session_folder() / "Office.app" / "Contents"; }
};

TEST_F(SessionBundle, ClientOutsideABundleRunsAsItIs) {
    const fs::path plain = tmp.path() / "bin" / "sdl-freerdp";
    write_file(plain, "client");
    EXPECT_EQ(prepare_session_bundle(profile, plain), plain);
    // The "Contents" check comes before any folder is created, so nothing is left under the data
    // folder.
    EXPECT_FALSE(fs::exists(data / "sessions"));
}

TEST_F(SessionBundle, LinksTheClientAndRunsFromTheBundle) {
    const fs::path program = prepare_session_bundle(profile, executable);
    EXPECT_EQ(program, contents() / "MacOS" / "sdl-freerdp");
    EXPECT_EQ(read_file(program), "client");
    EXPECT_EQ(fs::read_symlink(contents() / "MacOS"), client_app / "Contents" / "MacOS");
    EXPECT_EQ(fs::read_symlink(contents() / "Resources"), client_app / "Contents" / "Resources");
    // symlink_status would catch even a dangling link, so this confirms that no Frameworks link
    // exists at all.
    EXPECT_FALSE(fs::exists(fs::symlink_status(contents() / "Frameworks")));  // the client has none
    EXPECT_EQ(read_file(contents() / "Info.plist"), session_info_plist("com.velmora.session.ab-12-x-y", "Office"));
}

TEST_F(SessionBundle, NamedAfterTheSanitisedDisplayName) {
    profile.name = "a/b: c";
    const fs::path program = prepare_session_bundle(profile, executable);
    // "/" and ":" in the display name become "_", while the blank stays.
    EXPECT_EQ(program, session_folder() / "a_b_ c.app" / "Contents" / "MacOS" / "sdl-freerdp");
}

TEST_F(SessionBundle, ExecutableInAnotherFolderOfContents) {
    const fs::path tool = tmp.path() / "X.app" / "Contents" / "Tools" / "exe";
    write_file(tool, "tool");
    EXPECT_EQ(prepare_session_bundle(profile, tool), tool);
    // The bundle is written even though its MacOS link has no "exe", and the call falls back to
    // the tool itself.
    EXPECT_TRUE(fs::exists(contents() / "Info.plist"));  // prepared all the same

    write_file(tmp.path() / "X.app" / "Contents" / "MacOS" / "exe", "macos");
    // Once the client's MacOS holds "exe", the same call finds it through the bundle's link.
    EXPECT_EQ(prepare_session_bundle(profile, tool), contents() / "MacOS" / "exe");
}

TEST_F(SessionBundle, CleaningRemovesFoldersAndLinksButKeepsFiles) {
    const fs::path outside = tmp.path() / "outside.txt";
    write_file(outside, "keep me");
    write_file(session_folder() / "Old.app" / "Contents" / "Info.plist", "old");
    fs::create_symlink(outside, session_folder() / "Old.app" / "Contents" / "link-inside");
    fs::create_symlink(outside, session_folder() / "a-link");
    write_file(session_folder() / "notes.txt", "notes");

    prepare_session_bundle(profile, executable);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(session_folder())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Office.app", "notes.txt"}));
    // The link inside Old.app was removed with its folder without being followed, so the file it
    // named is untouched.
    EXPECT_EQ(read_file(outside), "keep me");
}

TEST_F(SessionBundle, DanglingMacOSLinkFallsBackEveryTime) {
    fs::create_directories(contents());
    fs::create_symlink(tmp.path() / "deleted-client" / "MacOS", contents() / "MacOS");
    EXPECT_EQ(prepare_session_bundle(profile, executable), executable);
    EXPECT_EQ(prepare_session_bundle(profile, executable), executable);
    // The dangling link is never replaced, so every call fails at create_symlink and falls back.
    EXPECT_TRUE(fs::is_symlink(contents() / "MacOS"));
}

TEST_F(SessionBundle, ForeignResourcesLinkStays) {
    const fs::path other = tmp.path() / "Other.app" / "Contents" / "Resources";
    fs::create_directories(other);
    fs::create_directories(contents());
    fs::create_symlink(other, contents() / "Resources");
    // The foreign Resources link stays, and the program is still found because MacOS links to the
    // real client.
    EXPECT_EQ(prepare_session_bundle(profile, executable), contents() / "MacOS" / "sdl-freerdp");
    EXPECT_EQ(fs::read_symlink(contents() / "Resources"), other);
}

}  // namespace
}  // namespace velmora::sessions::rdp
