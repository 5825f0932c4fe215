// The asynchronous runtime: one process-wide Asio io_context served by a small pool of worker threads, and a
// separate pool for work that blocks (name lookups through the system resolver), so that a slow lookup never
// holds a worker that bridges are waiting on.
#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>

namespace velmora::platform::async {

class Runtime {
public:
    // Threads serving io(): the VNC start runs on them. Each VNC bridge runs on a context of its own.
    static constexpr unsigned kWorkerThreads = 2;
    // Threads for blocking calls.
    static constexpr unsigned kBlockingThreads = 2;

    virtual ~Runtime() = default;

    // The runtime's io_context. Objects of the runtime (sockets, timers) are created on it; it never runs out
    // of work, so its worker threads live as long as the process.
    virtual boost::asio::io_context& io() = 0;

    // Runs `task` on a worker thread.
    virtual void post(std::function<void()> task) = 0;

    // Runs `task` on the blocking pool. The task may block; it must not wait for the worker threads to finish
    // something that waits for it.
    virtual void post_blocking(std::function<void()> task) = 0;
};

// The process-wide runtime, started on first use. It is never torn down: detached tasks may still be running
// when the process exits.
Runtime& runtime();

}  // namespace velmora::platform::async
