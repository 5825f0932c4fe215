// The keychain thread: every keychain call of the program runs on it, one after another in the order the
// calls were handed over. A call may wait for a long time (for the person at the store's unlock prompt);
// the desktop's main loop never waits for one, and commands that need the keychain answer once their call
// has ended.
#pragma once

#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace velmora::platform::keychain {

// Hands `task` to the keychain thread, which runs it after every task handed over before it. The thread is
// started on first use and lives as long as the process. An exception out of a task is a broken invariant
// of the program and ends it.
void post_keychain_task(std::function<void()> task);

// True on the keychain thread itself.
bool on_keychain_thread();

// Hands `work` to the keychain thread, which runs it in its turn, after every task handed over before it;
// the future gives its result. A result nobody takes is destroyed on the keychain thread once `work` has
// ended. Called on the keychain thread itself, the work would wait behind the task that asked for it, so
// ask there only for work that nobody on that thread waits for.
template <typename Work>
auto queue_on_keychain_thread(Work work) -> std::future<std::invoke_result_t<Work&>> {
    using Result = std::invoke_result_t<Work&>;
    auto done = std::make_shared<std::promise<Result>>();
    std::future<Result> result = done->get_future();
    post_keychain_task([done, work = std::move(work)]() mutable {
        if constexpr (std::is_void_v<Result>) {
            work();
            done->set_value();
        } else {
            done->set_value(work());
        }
    });
    return result;
}

// Runs `work` on the keychain thread, in its turn, and waits for its result. Called on the keychain thread
// itself (a task that needs another keychain call), it runs `work` at once. Never call it on the main
// thread: the wait may last as long as a prompt is shown.
template <typename Work>
auto run_on_keychain_thread(Work work) -> std::invoke_result_t<Work&> {
    if (on_keychain_thread()) return work();
    return queue_on_keychain_thread(std::move(work)).get();
}

}  // namespace velmora::platform::keychain
