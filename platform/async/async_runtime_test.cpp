#include "platform/async/async_runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

namespace velmora::platform::async {
namespace {

using namespace std::chrono_literals;

TEST(AsyncRuntime, IsOneInstanceAndRunsPostedTasksOffTheCallingThread) {
    EXPECT_EQ(&runtime(), &runtime());
    std::promise<std::thread::id> ran_on;
    runtime().post([&] { ran_on.set_value(std::this_thread::get_id()); });
    auto f = ran_on.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_NE(f.get(), std::this_thread::get_id());
}

// Both workers serve the io_context: two tasks that wait for each other can only finish if they run at once.
TEST(AsyncRuntime, HasTwoWorkersThatRunTasksAtOnce) {
    std::latch both(2);
    std::promise<void> a, b;
    for (auto* p : {&a, &b}) {
        runtime().post([&both, p] {
            both.arrive_and_wait();
            p->set_value();
        });
    }
    EXPECT_EQ(a.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(b.get_future().wait_for(10s), std::future_status::ready);
}

// A blocking call on the lookup pool must not hold up timers and tasks of the workers.
TEST(AsyncRuntime, BlockingPoolDoesNotStallTheWorkers) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<std::thread::id> blocking_thread;
    runtime().post_blocking([&, released] {
        blocking_thread.set_value(std::this_thread::get_id());
        released.wait_for(10s);
    });
    auto blocking_id = blocking_thread.get_future();
    ASSERT_EQ(blocking_id.wait_for(10s), std::future_status::ready);

    std::promise<std::thread::id> timer_fired;
    boost::asio::steady_timer timer(runtime().io(), 10ms);
    timer.async_wait([&](boost::system::error_code) { timer_fired.set_value(std::this_thread::get_id()); });
    auto timer_id = timer_fired.get_future();
    EXPECT_EQ(timer_id.wait_for(10s), std::future_status::ready);
    EXPECT_NE(timer_id.get(), blocking_id.get());
    release.set_value();
}

}  // namespace
}  // namespace velmora::platform::async
