/*
 * Runs keychain tasks one after another on a single detached thread, which takes them from a
 * mutex-guarded queue. post_keychain_task appends a task and wakes the thread. The first call of
 * either public function creates the queue and starts the thread. A task that throws aborts the
 * process after its exception's text is printed.
 */
#include "platform/keychain/keychain_thread.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace velmora::platform::keychain {
namespace {

struct TaskQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
    // Set once while the queue is built, before any caller can see the queue; run_tasks never
    // reads it.
    std::thread::id thread_id;
};

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "velmora: internal fault in a keychain task: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

void run_tasks(TaskQueue& queue) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(queue.mutex);
            // The predicate covers spurious wakeups and tasks posted before the wait began. The
            // task runs after the lock is dropped, so posting never waits for a running task.
            queue.ready.wait(lock, [&] { return !queue.tasks.empty(); });
            task = std::move(queue.tasks.front());
            queue.tasks.pop_front();
        }
        try {
            // Any exception is caught so that fatal can name it before aborting.
            task();
        } catch (const std::exception& e) {
            fatal(e.what());
        } catch (...) {
            fatal("unknown exception");
        }
    }
}

// Never destroyed: at the process's end the thread may still be waiting at a prompt, and a task may still
// be handed over while static objects go.
TaskQueue& queue() {
    // A static's initializer runs once even with concurrent first callers, so only one thread is
    // ever started.
    static TaskQueue* const queue = [] {
        auto* q = new TaskQueue;
        std::thread thread(run_tasks, std::ref(*q));
        // The id is read before detach, after which the handle no longer names the thread.
        q->thread_id = thread.get_id();
        thread.detach();
        return q;
    }();
    return *queue;
}

}  // namespace

void post_keychain_task(std::function<void()> task) {
    TaskQueue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        q.tasks.push_back(std::move(task));
    }
    // The notify comes after the lock is released, so the woken thread need not block on it.
    q.ready.notify_one();
}

bool on_keychain_thread() {
    // Asking goes through queue(), so it starts the thread on first use; the answer is true only
    // inside a task run by run_tasks.
    return std::this_thread::get_id() == queue().thread_id;
}

}  // namespace velmora::platform::keychain
