// The keychain thread: tasks run one after another in the order they were handed over, from whatever
// thread, and a task that needs another keychain call makes it without waiting for itself.
#include "platform/keychain/keychain_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::platform::keychain {
namespace {

TEST(KeychainThread, RunsTasksInTheOrderTheyCame) {
    std::mutex mutex;
    std::vector<int> order;
    // The first task is slow: the later ones wait behind it rather than pass it.
    post_keychain_task([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard lock(mutex);
        order.push_back(0);
    });
    for (int i = 1; i < 50; ++i) {
        post_keychain_task([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
    }
    // A caller that waits for its turn comes after all of them, and gets its result.
    const std::string last = run_on_keychain_thread([&] {
        std::lock_guard lock(mutex);
        return std::to_string(order.size());
    });
    EXPECT_EQ(last, "50");
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) expected[i] = i;
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, expected);
}

TEST(KeychainThread, TasksRunOffTheCallersThreadAndMayWaitForKeychainWork) {
    EXPECT_FALSE(on_keychain_thread());
    const auto caller = std::this_thread::get_id();
    const auto [ran_elsewhere, inner] = run_on_keychain_thread([&] {
        // A wait for the keychain thread on the keychain thread itself would never end.
        const int nested = run_on_keychain_thread([] { return on_keychain_thread() ? 7 : -1; });
        return std::pair(std::this_thread::get_id() != caller && on_keychain_thread(), nested);
    });
    EXPECT_TRUE(ran_elsewhere);
    EXPECT_EQ(inner, 7);
}

// A result that its asker drops (a launch that failed before it needed its passwords) is not left behind:
// it goes on the keychain thread once its work has ended.
TEST(KeychainThread, AResultNobodyTakesGoesOnceItsWorkHasEnded) {
    struct Result {
        std::shared_ptr<std::atomic<int>> gone_on_keychain_thread;
        Result(std::shared_ptr<std::atomic<int>> flag) : gone_on_keychain_thread(std::move(flag)) {}
        Result(Result&&) = default;
        ~Result() {
            if (gone_on_keychain_thread) gone_on_keychain_thread->fetch_add(on_keychain_thread() ? 1 : 100);
        }
    };
    auto gone = std::make_shared<std::atomic<int>>(0);
    std::promise<void> release;
    post_keychain_task([held = release.get_future().share()] { held.wait(); });
    {
        auto dropped = queue_on_keychain_thread([gone] { return Result(gone); });
    }
    EXPECT_EQ(gone->load(), 0) << "the work has not run yet";
    release.set_value();
    run_on_keychain_thread([] {});
    EXPECT_EQ(gone->load(), 1);
}

}  // namespace
}  // namespace velmora::platform::keychain
