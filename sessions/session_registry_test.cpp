/*
 * Checks the registry's rules through its free functions on a local Sessions. An id is refused
 * while it is present and accepted again after removal. Ids that differ only in case or
 * surrounding spaces are distinct keys. set_pid enters or overwrites a value. Concurrent inserts
 * of one id succeed once.
 */
#include "sessions/session_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velmora::sessions {
namespace {

TEST(SessionRegistry, InsertIsRefusedWhilePresentAndAllowedAfterRemoval) {
    Sessions s;
    EXPECT_EQ(sessions_try_insert(s, "p1"), InsertOutcome::Inserted);
    EXPECT_EQ(sessions_try_insert(s, "p1"), InsertOutcome::Present);
    // The value that try_insert enters is 0.
    EXPECT_EQ(s.by_profile.at("p1"), 0u);
    sessions_remove(s, "p1");
    EXPECT_EQ(sessions_try_insert(s, "p1"), InsertOutcome::Inserted);
}

TEST(SessionRegistry, KeysCompareByteForByte) {
    Sessions s;
    for (const char* id : {"abc", " abc", "abc ", "ABC"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(sessions_try_insert(s, id), InsertOutcome::Inserted);
    }
    EXPECT_EQ(s.by_profile.size(), 4u);
}

// "new" is entered by set_pid alone and "run" by try_insert, so the two ids remain after removing
// an absent one.
TEST(SessionRegistry, SetPidEntersOrReplacesAndRemoveOfAbsentIdChangesNothing) {
    Sessions s;
    sessions_set_pid(s, "new", 41);
    EXPECT_EQ(s.by_profile.at("new"), 41u);
    ASSERT_EQ(sessions_try_insert(s, "run"), InsertOutcome::Inserted);
    sessions_set_pid(s, "run", 4242);
    EXPECT_EQ(s.by_profile.at("run"), 4242u);
    EXPECT_EQ(sessions_try_insert(s, "run"), InsertOutcome::Present);

    sessions_remove(s, "absent");
    EXPECT_EQ(s.by_profile.size(), 2u);
}

// 8 threads each try 200 inserts of "same", which makes 1600 attempts. Exactly one may see
// Inserted, because the test and the insert happen under one lock.
TEST(SessionRegistry, ConcurrentStartsOfOneProfileInsertOnce) {
    Sessions s;
    std::atomic<int> inserted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&s, &inserted] {
            for (int round = 0; round < 200; ++round) {
                if (sessions_try_insert(s, "same") == InsertOutcome::Inserted) ++inserted;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(inserted.load(), 1);
}

}  // namespace
}  // namespace velmora::sessions
