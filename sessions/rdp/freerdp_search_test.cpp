/*
 * Tests the FreeRDP search in a temporary folder: the candidate order, which candidate
 * find_freerdp_executable picks, the variable's override, the per-platform tables and
 * backend_kind. The fixture's search points every folder into that temporary tree, and its
 * ExecutableVariable guard keeps the variable unset for each test and restores the outer value
 * afterwards.
 */
#include "sessions/rdp/freerdp_search.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "sessions/rdp/testing/rdp_test_support.hpp"

namespace velmora::sessions::rdp {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Sets or unsets VELMORA_RDP_EXECUTABLE for one scope.
class ExecutableVariable {
public:
    explicit ExecutableVariable(std::optional<std::string> value) {
        // The outer value is saved before it is changed, so the destructor can put it back.
        if (const char* old = std::getenv(kExecutableVariable)) old_ = old;
        if (value) {
            ::setenv(kExecutableVariable, value->c_str(), 1);
        } else {
            ::unsetenv(kExecutableVariable);
        }
    }
    ~ExecutableVariable() {
        if (old_) {
            ::setenv(kExecutableVariable, old_->c_str(), 1);
        } else {
            ::unsetenv(kExecutableVariable);
        }
    }

private:
    // nullopt means the variable was unset before this guard, and it is unset again on
    // destruction.
    std::optional<std::string> old_;
};

class FreeRdpSearchTest : public ::testing::Test {
protected:
    TempDir tmp;
    // Members initialize in declaration order, so `tmp` exists before `root` reads its path and
    // `search` uses `root`.
    fs::path root = tmp.path();
    FreeRdpSearch search{.resource_folder = root / "Res",
                         .running_executable = root / "app" / "bin" / "velmora",
                         .system_clients = {root / "brew" / "sdl-freerdp", root / "local" / "sdl-freerdp"},
                         .xfreerdp_clients = {root / "brew" / "xfreerdp", root / "local" / "xfreerdp"},
                         .xquartz_folder = root / "XQuartz.app"};
    ExecutableVariable unset{std::nullopt};

    fs::path client(const fs::path& base) { return base / kClientFolder; }
};

TEST_F(FreeRdpSearchTest, CandidatesInSearchOrder) {
    // Creating the XQuartz folder lets the xfreerdp clients join the expected tail.
    fs::create_directories(search.xquartz_folder);
    const auto candidates = freerdp_candidates(search);
    std::vector<fs::path> folders = {client(root / "Res")};
    // Mirrors the walk in freerdp_candidates; `root` is absolute, so the loop ends only at "/".
    for (fs::path at = root / "app" / "bin" / "velmora";; at = at.parent_path()) {
        folders.push_back(client(at));
        folders.push_back(client(at / "build"));
        if (at == at.parent_path()) break;
    }
    std::vector<fs::path> expected;
    for (const char* name : {"sdl-freerdp", "MacFreeRDP"}) {
        for (const auto& f : folders) expected.push_back(f / name);
    }
    // System clients follow all placed copies, then the xfreerdp clients, each in table order.
    for (const char* name : {"sdl-freerdp", "xfreerdp"}) {
        expected.push_back(root / "brew" / name);
        expected.push_back(root / "local" / name);
    }
    EXPECT_EQ(candidates, expected);
}

// MacFreeRDP in the first folder loses because every folder's sdl-freerdp is tested first;
// root/app/build is reached from root/app on the walk up.
TEST_F(FreeRdpSearchTest, SdlClientInALaterFolderBeatsMacFreeRdpInAnEarlierOne) {
    write_file(client(root / "Res") / "MacFreeRDP", "x");
    write_file(client(root / "app" / "build") / "sdl-freerdp", "x");
    EXPECT_EQ(find_freerdp_executable(search), client(root / "app" / "build") / "sdl-freerdp");
}

// A folder named sdl-freerdp and a dangling link both fail the regular-file check, so the search
// falls through to the system client.
TEST_F(FreeRdpSearchTest, FoldersAndDanglingLinksAreNoCandidates) {
    fs::create_directories(client(root / "Res") / "sdl-freerdp");
    fs::create_directories(client(root / "app"));
    fs::create_symlink(root / "gone", client(root / "app") / "sdl-freerdp");
    write_file(root / "local" / "sdl-freerdp", "x");
    EXPECT_EQ(find_freerdp_executable(search), root / "local" / "sdl-freerdp");
}

// Without the XQuartz folder the xfreerdp file is no candidate and the search reports the build
// command; creating the folder makes it found.
TEST_F(FreeRdpSearchTest, XfreerdpOnlyWithXQuartzPresent) {
    write_file(root / "brew" / "xfreerdp", "x");
    auto none = find_freerdp_executable(search);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(),
              "Kein RDP-Backend gefunden. Erstelle es mit `make freerdp-client` oder setze VELMORA_RDP_EXECUTABLE "
              "auf eine FreeRDP-Binärdatei.");
    fs::create_directories(search.xquartz_folder);
    EXPECT_EQ(find_freerdp_executable(search), root / "brew" / "xfreerdp");
}

// The local sdl-freerdp exists to show that a rejected variable does not fall through to the
// search; the link shows that the path is returned as given, not resolved.
TEST_F(FreeRdpSearchTest, VariableIsTheOnlyCandidate) {
    write_file(root / "local" / "sdl-freerdp", "x");
    write_file(root / "real-client", "x");
    fs::create_symlink(root / "real-client", root / "xfreerdp");
    const struct {
        std::string value;
        std::string error;  // empty: accepted
    } cases[] = {
        {root.string(), root.string()},
        {(root / "missing").string(), (root / "missing").string()},
        {"", ""},
        {(root / "xfreerdp").string(), "accepted"},
        {"/tmp/\xff", "/tmp/\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Set per iteration; the guard's destructor unsets it again before the next case.
        ExecutableVariable set(c.value);
        auto found = find_freerdp_executable(search);
        if (c.error == "accepted") {
            ASSERT_TRUE(found) << found.error();
            EXPECT_EQ(*found, root / "xfreerdp");
            // The link's own name, xfreerdp, decides the kind, not the target's name real-client.
            EXPECT_EQ(backend_kind(*found), RdpBackend::XFreeRdp);
        } else {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error(), "VELMORA_RDP_EXECUTABLE verweist nicht auf eine Datei: " + c.error);
        }
    }
}

// What each table adds after the placed copies: the Part's package folders on a Mac, Debian's own client on
// Linux, and no FreeRDP 2 xfreerdp there even while an X server runs.
TEST(FreeRdpSearchTables, SystemClientsFollowThePlacedCopies) {
    // The temporary folder serves as an existing XQuartz folder, so any xfreerdp clients in a
    // table are included.
    TempDir tmp;
    const struct {
        const char* name;
        platform::host::HostPaths paths;
        std::vector<fs::path> tail;
    } cases[] = {
        {"macOS",
         platform::host::macos_host_paths(),
         {"/opt/homebrew/bin/sdl-freerdp", "/usr/local/bin/sdl-freerdp", "/opt/homebrew/bin/xfreerdp",
          "/usr/local/bin/xfreerdp"}},
        {"Linux", platform::host::linux_host_paths("/usr"), {"/usr/bin/sdl-freerdp3"}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        c.paths.xquartz_folders = {tmp.path()};
        FreeRdpSearch search = freerdp_search(c.paths);
        // A fixed running executable gives exactly four walk steps, hence sixteen placed
        // candidates.
        search.running_executable = "/usr/bin/velmora";
        const auto candidates = freerdp_candidates(search);
        // /usr/bin/velmora, /usr/bin, /usr and /, each with and without the build folder, for both names.
        ASSERT_EQ(candidates.size(), 16 + c.tail.size());
        EXPECT_EQ(candidates.front(), fs::path("/usr/bin/velmora") / kClientFolder / "sdl-freerdp");
        // Index 15 is the last MacFreeRDP candidate, the root's build folder: "/" joined with
        // "build".
        EXPECT_EQ(candidates[15], fs::path("/build") / kClientFolder / "MacFreeRDP");
        // The Linux tail holds only Debian's client even though the XQuartz folder exists.
        EXPECT_EQ(std::vector<fs::path>(candidates.begin() + 16, candidates.end()), c.tail);
    }
}

TEST(BackendKind, ByTheFileNameCaseSensitively) {
    const struct {
        const char* path;
        RdpBackend kind;
    } cases[] = {
        {"/a/MacFreeRDP.app/Contents/MacOS/MacFreeRDP", RdpBackend::MacFreeRdp},
        {"/opt/homebrew/bin/xfreerdp", RdpBackend::XFreeRdp},
        {"/a/MacOS/sdl-freerdp", RdpBackend::Other},
        {"/a/macfreerdp", RdpBackend::Other},
        {"/a/xfreerdp3", RdpBackend::Other},
        {"/a/\xff", RdpBackend::Other},
        {"/", RdpBackend::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The path converts to fs::path, so "/" yields an empty file name and the Other kind.
        EXPECT_EQ(backend_kind(c.path), c.kind);
    }
}

}  // namespace
}  // namespace velmora::sessions::rdp
