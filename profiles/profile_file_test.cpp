/*
 * Tests for the profile file functions, each run inside a fresh temporary HOME that SetUp creates
 * and TearDown restores and deletes. They cover where the data folder is found, reading a missing,
 * linked or malformed file (matched by the start of the error text), the exact bytes a write
 * leaves on disk, the mode bits of the new file, how the temporary-name counter steps past taken
 * names, write failures including a full disk on a private tmpfs, and the store lock guard.
 */
#include "profiles/profile_file.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "profiles/profile_json.hpp"
#include "profiles/profile_store.hpp"

namespace velmora::profiles {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh home folder of its own; the real one is never looked at.
class ProfileFile : public ::testing::Test {
protected:
    // mkdtemp rewrites the XXXXXX in `pattern` in place, so after the call the array holds the
    // name of the folder it created.
    void SetUp() override {
        char pattern[] = "/tmp/velmora-profiles-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home_ = pattern;
        // The previous HOME is kept only when one was set, so TearDown can either restore it or
        // unset HOME again.
        if (const char* old = std::getenv("HOME")) saved_home_ = old;
        ::setenv("HOME", home_.c_str(), 1);
        dir_ = home_ / "Library" / "Application Support" / "Velmora";
        file_ = dir_ / "profiles.json";
    }
    void TearDown() override {
        if (saved_home_) {
            ::setenv("HOME", saved_home_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        // The error_code overload keeps cleanup from throwing in TearDown when removal fails.
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    // Creates the data folder first, since the file functions may not have; binary mode writes the
    // bytes exactly, which the byte-order-mark and non-UTF-8 cases rely on.
    void put_file(const std::string& content) {
        fs::create_directories(dir_);
        std::ofstream(file_, std::ios::binary) << content;
    }

    // Matches the prefix of the temporary names that writes use, of the form
    // ".profiles.json.<pid>.<counter>.tmp"; a missing folder yields an empty list instead of an
    // iterator error.
    std::vector<std::string> temporary_files() const {
        std::vector<std::string> names;
        if (!fs::exists(dir_)) return names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const auto name = entry.path().filename().string();
            if (name.rfind(".profiles.json.", 0) == 0) names.push_back(name);
        }
        return names;
    }

    fs::path home_, dir_, file_;
    std::optional<std::string> saved_home_;
};

// The JSON has no protocol key, so the first profile keeps RemoteProfile's default protocol while
// the second is set to S3, giving two profiles that differ in a string and an enum field.
ProfileList sample_list() {
    auto p = visit_profile_json(
        R"({"id":"a","name":"A","host":"h","username":"u","domain":"","rdpTcpPort":3389,"rdpUdpPort":3389,)"
        R"("udpPreferred":false,"clipboard":true,"audio":false,"certificateMode":"tofu","updatedAt":"2026",)"
        R"("sharedFolders":[["D","/d"]]})");
    auto q = *p;
    q.id = "b";
    q.protocol = ConnectionProtocol::S3;
    return {*p, q};
}

// With HOME set but empty, the folder must come from the user database entry for the real user id
// instead.
TEST_F(ProfileFile, DataFolderFromHomeOrTheUserDatabase) {
    EXPECT_EQ(*app_data_dir(), dir_);
    EXPECT_EQ(*profiles_path(), file_);
    ::setenv("HOME", "", 1);
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(*app_data_dir(), fs::path(entry->pw_dir) / "Library/Application Support/Velmora");
}

// Reading must not create the folder: the Library folder under the test home must still be absent.
TEST_F(ProfileFile, NoFileReadsAsEmptyAndCreatesNothing) {
    const auto read = read_profiles();
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_TRUE(read->empty());
    EXPECT_FALSE(fs::exists(home_ / "Library"));
}

// The link points at a file that does not exist; reading treats it as no file, and the write
// replaces the link itself with a regular file instead of creating the link's target.
TEST_F(ProfileFile, DanglingLinkReadsAsEmptyAndIsReplacedByARegularFile) {
    fs::create_directories(dir_);
    fs::create_symlink(home_ / "nowhere.json", file_);
    ASSERT_TRUE(read_profiles()->empty());
    ASSERT_TRUE(write_profiles(sample_list()).has_value());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file_)));
    EXPECT_FALSE(fs::exists(home_ / "nowhere.json"));
    EXPECT_EQ(*read_profiles(), sample_list());
}

// Each case states the start of the expected error, so trailing detail from the parser or the
// system is not pinned.
TEST_F(ProfileFile, ReadFailures) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string expected_prefix;
    };
    // Every expected text begins with one of these two prefixes, followed by the path and system
    // text or by the parser's message.
    const std::string unreadable = "err.profileFileUnreadable\x1f";
    const std::string invalid = "err.profileFileInvalid\x1f";
    const Case cases[] = {
        {"folder named profiles.json", [&] { fs::create_directories(file_); },
         unreadable + file_.string() + ": Is a directory (os error 21)"},
        {"not UTF-8", [&] { put_file("[\"\xFF\"]"); },
         unreadable + file_.string() + ": stream did not contain valid UTF-8"},
        {"empty file", [&] { put_file(""); }, invalid + "parse error at line 1, column 1"},
        {"byte-order mark", [&] { put_file("\xEF\xBB\xBF[]"); }, invalid + "expected value at line 1 column 1"},
        {"one object instead of an array", [&] { put_file("{\"id\":\"a\"}"); },
         invalid + "invalid type: map, expected a sequence"},
        {"an invalid element", [&] { put_file("[{\"id\":1}]"); }, invalid + "invalid type: integer `1`"},
        {"HOME is a file", [&] { std::ofstream(home_ / "f") << "x"; ::setenv("HOME", (home_ / "f").c_str(), 1); },
         unreadable + (home_ / "f/Library/Application Support/Velmora/profiles.json").string() +
             ": Not a directory (os error 20)"},
    };
    // Each case starts from no Library folder and HOME pointing at the test home, because one case
    // replaces HOME with a regular file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(home_ / "Library", ignored);
        ::setenv("HOME", home_.c_str(), 1);
        c.prepare();
        const auto read = read_profiles();
        ASSERT_FALSE(read.has_value());
        // rfind with position 0 only looks for a match at the start, so a result of 0 means the
        // error begins with the expected prefix.
        EXPECT_EQ(read.error().rfind(c.expected_prefix, 0), 0u) << read.error();
    }
}

// Whitespace of any kind around an empty array still reads as the empty list.
TEST_F(ProfileFile, WhiteSpaceAroundTheEmptyArray) {
    put_file(" \n[ \n]\n\t ");
    const auto read = read_profiles();
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_TRUE(read->empty());
}

// An empty list is written as exactly "[]" with no trailing newline; a non-empty one must match
// write_profile_list_pretty byte for byte and leave no temporary file.
TEST_F(ProfileFile, WriteThenReadAndTheBytesOnDisk) {
    ASSERT_TRUE(write_profiles({}).has_value());
    std::ifstream empty(file_, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(empty), {}), "[]");

    const auto list = sample_list();
    ASSERT_TRUE(write_profiles(list).has_value());
    std::ifstream in(file_, std::ios::binary);
    std::string expected;
    write_profile_list_pretty(list, expected);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
    EXPECT_EQ(*read_profiles(), list);
    EXPECT_TRUE(temporary_files().empty());
}

// The old file is set to 0600 and the umask to 027; the result 0640 equals 0666 with the 027 bits
// cleared, showing the new file is created fresh and does not copy the old file's 0600.
TEST_F(ProfileFile, NewFileHasTheBitsOfANewlyCreatedFile) {
    ASSERT_TRUE(write_profiles(sample_list()).has_value());
    ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
    const mode_t old_mask = ::umask(027);
    const auto written = write_profiles(sample_list());
    ::umask(old_mask);
    ASSERT_TRUE(written.has_value()) << written.error();
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A stray file already holds the name for counter value `next`, so the write must skip it and use
// next + 1; the counter then stands at next + 2 and the stray file is left in place.
TEST_F(ProfileFile, LeftoverTemporaryFileMovesOnToTheNextCounterValue) {
    fs::create_directories(dir_);
    const auto pid = std::to_string(::getpid());
    const auto next = detail::next_temporary_counter();
    const auto leftover = dir_ / (".profiles.json." + pid + "." + std::to_string(next) + ".tmp");
    std::ofstream(leftover) << "left";
    ASSERT_TRUE(write_profiles(sample_list()).has_value());
    EXPECT_EQ(detail::next_temporary_counter(), next + 2);
    EXPECT_EQ(temporary_files(), std::vector<std::string>{leftover.filename().string()});
    EXPECT_EQ(*read_profiles(), sample_list());
}

// One hundred names from `next` to next + 99 are taken; the write gives up with an error, the file
// still reads as the empty list written first, and none of the hundred files are removed.
TEST_F(ProfileFile, HundredTakenNamesFailWithoutTouchingTheFile) {
    ASSERT_TRUE(write_profiles({}).has_value());
    const auto pid = std::to_string(::getpid());
    const auto next = detail::next_temporary_counter();
    for (std::uint64_t i = next; i < next + 100; ++i)
        std::ofstream(dir_ / (".profiles.json." + pid + "." + std::to_string(i) + ".tmp")) << "";
    const auto written = write_profiles(sample_list());
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "err.profileWrite\x1fkeine freie tempor\xC3\xA4re Profildatei");
    EXPECT_TRUE(read_profiles()->empty());
    EXPECT_EQ(temporary_files().size(), 100u);
}

TEST_F(ProfileFile, WriteFailures) {
    // The folder cannot be made: HOME is a regular file.
    std::ofstream(home_ / "f") << "x";
    ::setenv("HOME", (home_ / "f").c_str(), 1);
    auto written = write_profiles({});
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().rfind("err.profileDirectory\x1f" + (home_ / "f/Library/Application Support/Velmora").string() +
                                        ": ",
                                    0),
              0u)
        << written.error();
    ::setenv("HOME", home_.c_str(), 1);

    // The rename fails: profiles.json is a folder with something in it. The temporary file goes.
    fs::create_directories(file_ / "inside");
    // Renaming over a directory that is not empty fails; the write reports the system text,
    // removes its own temporary file and leaves the directory and its contents alone.
    written = write_profiles(sample_list());
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "err.profileWrite\x1fIs a directory (os error 21)");
    EXPECT_TRUE(temporary_files().empty());
    EXPECT_TRUE(fs::is_directory(file_ / "inside"));
}

// A full disk: the write fails with the system's text, the old file stays whole, no temporary file is left.
// Needs a small file system of its own, mounted in a private mount namespace (root only).
TEST_F(ProfileFile, FullDiskKeepsTheOldFile) {
    // A new mount namespace with every mount made private keeps the tmpfs mount below from being
    // seen outside this process; without the needed rights the test is skipped.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace here";
    fs::create_directories(dir_);
    // A 64 KiB tmpfs over the data folder gives a disk that fills quickly.
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a small tmpfs";
    // The destructor detaches the tmpfs on every exit from the test, including a failed ASSERT.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{dir_};

    const auto small = sample_list();
    ASSERT_TRUE(write_profiles(small).has_value());
    // One hundred profiles with 2000-character names need well over 200 kB, far above the 64 KiB
    // limit, so the write must run out of space.
    ProfileList large(100, small.front());
    for (auto& p : large) p.name.assign(2000, 'n');
    const auto written = write_profiles(large);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "err.profileWrite\x1fNo space left on device (os error 28)");
    EXPECT_EQ(*read_profiles(), small);
    EXPECT_TRUE(temporary_files().empty());
}

// While the guard lives, try_lock must fail; after its scope ends, try_lock succeeds and takes the
// lock, which is why it is unlocked again.
TEST(ProfileStoreLock, GuardHoldsTheLockUntilReleased) {
    platform::shell::ManagedState state;
    state.manage(std::make_shared<ProfileStore>());
    ProfileStore& store = profile_store_state(state);
    {
        auto guard = lock_profile_store(store);
        EXPECT_FALSE(store.lock.try_lock());
    }
    EXPECT_TRUE(store.lock.try_lock());
    store.lock.unlock();
}

}  // namespace
}  // namespace velmora::profiles
