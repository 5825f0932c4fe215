// Ordering and removal of profiles, and the lock held through a delete's keychain deletions.
#include "profiles/profile_list.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/keychain/fake_keychain.hpp"

namespace velmora::profiles {
namespace {

// Builds a profile that differs from the defaults only in id and updatedAt.
RemoteProfile with(std::string id, std::string updated_at = "") {
    RemoteProfile p;
    p.id = std::move(id);
    p.updated_at = std::move(updated_at);
    return p;
}

std::vector<std::string> ids(const ProfileList& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.id);
    return out;
}

TEST(SortProfilesNewestFirst, ComparesUpdatedAtAsUnsignedBytes) {
    struct Case {
        const char* name;
        ProfileList list;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"page time format",
         {with("a", "2024-01-02T00:00:00.000Z"), with("b", "2024-11-30T23:59:59.999Z"),
          with("c", "2023-12-31T23:59:59.999Z")},
         {"b", "a", "c"}},
        {"equal values keep file order",
         {with("a", "2024-05-01T00:00:00.000Z"), with("b", "2024-06-01T00:00:00.000Z"),
          with("c", "2024-05-01T00:00:00.000Z"), with("d", "2024-05-01T00:00:00.000Z")},
         {"b", "a", "c", "d"}},
        {"empty lists last, a proper prefix below its extension",
         {with("empty", ""), with("short", "2024"), with("long", "2024-01")},
         {"long", "short", "empty"}},
        {"bytes above 0x7f are the largest",
         {with("ascii", "zzz"), with("high", "\xc3\xa9")},
         {"high", "ascii"}},
    };
    // Each case is copied, since the array is const and sorting changes the list.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        sort_profiles_newest_first(c.list);
        EXPECT_EQ(ids(c.list), c.expected);
    }
}

TEST(RemoveProfileById, RemovesEveryByteEqualIdAndKeepsTheOrder) {
    // Case, a trailing blank and repeats show the match is exact bytes: both "x" entries go, while
    // "X" and "x " stay.
    ProfileList list = {with("x"), with("a"), with("X"), with("x"), with("x "), with("b")};
    remove_profile_by_id(list, "x");
    EXPECT_EQ(ids(list), (std::vector<std::string>{"a", "X", "x ", "b"}));
    // An id that matches nothing leaves all four entries.
    remove_profile_by_id(list, "missing");
    EXPECT_EQ(list.size(), 4u);
}

// The keychain deletions come once the file is written, with the store's lock free: a keychain call may
// wait for its store, and no profile command (on the main thread) may wait for it behind the lock.
TEST(DeleteProfile, DeletesTheItemsAfterTheFileIsWrittenWithTheLockFree) {
    namespace fs = std::filesystem;
    // mkdtemp replaces the trailing XXXXXX in place, so home then names the directory it created.
    std::string home = (fs::temp_directory_path() / "velmora-list-XXXXXX").string();
    ASSERT_NE(mkdtemp(home.data()), nullptr);
    const char* old_home = std::getenv("HOME");
    const std::string saved = old_home ? old_home : "";
    // The profile file path checked below lies under HOME, so pointing HOME at the temporary
    // directory keeps the test away from real profiles.
    setenv("HOME", home.c_str(), 1);

    auto fake = std::make_shared<platform::keychain::FakeKeychain>();
    platform::keychain::ScopedProcessKeychain scope(fake);
    ProfileStore store;
    const fs::path file = fs::path(home) / "Library/Application Support/Velmora/profiles.json";
    std::vector<bool> free_during, written_before;
    // At each keychain call, records whether the store's lock could be taken and whether the
    // profile file already exists.
    fake->on_call = [&](const platform::keychain::FakeKeychain::Call&) {
        // A successful try_lock is undone at once, so the probe itself never leaves the lock held.
        const bool free = store.lock.try_lock();
        if (free) store.lock.unlock();
        free_during.push_back(free);
        written_before.push_back(fs::exists(file));
    };

    EXPECT_TRUE(delete_profile(store, "p1").value().is_null());
    // Three keychain calls are expected, each made with the lock free and after the file exists,
    // even though no profile "p1" was ever stored.
    EXPECT_EQ(free_during, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(written_before, (std::vector<bool>{true, true, true}));
    // After delete_profile returns, the lock must be free.
    EXPECT_TRUE(store.lock.try_lock());
    store.lock.unlock();

    // HOME is restored, or unset if it was absent, before the directory is removed.
    if (old_home)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
    fs::remove_all(home);
}

}  // namespace
}  // namespace velmora::profiles
