#include "platform/async/async_runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

namespace velmora::platform::async {
namespace {

namespace net = boost::asio;

// No exception crosses a handler of the runtime: one that gets here is a broken invariant, and the process
// ends at once rather than continuing with a worker thread fewer.
[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "velmora: internal fault: asynchronous runtime: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

void run_guarded(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        fatal(e.what());
    } catch (...) {
        fatal("unknown exception");
    }
}

class AsioRuntime final : public Runtime {
public:
    AsioRuntime() : io_(static_cast<int>(kWorkerThreads)), work_(io_.get_executor()), blocking_(kBlockingThreads) {
        for (unsigned i = 0; i < kWorkerThreads; ++i) {
            std::thread([this] {
                try {
                    io_.run();
                } catch (const std::exception& e) {
                    fatal(e.what());
                } catch (...) {
                    fatal("unknown exception");
                }
            }).detach();
        }
    }

    net::io_context& io() override { return io_; }

    void post(std::function<void()> task) override {
        net::post(io_, [task = std::move(task)] { run_guarded(task); });
    }

    void post_blocking(std::function<void()> task) override {
        net::post(blocking_, [task = std::move(task)] { run_guarded(task); });
    }

private:
    net::io_context io_;
    net::executor_work_guard<net::io_context::executor_type> work_;
    net::thread_pool blocking_;
};

}  // namespace

Runtime& runtime() {
    // Deliberately never destroyed: its threads may still be running detached tasks at exit, and destroying
    // the io_context under them would be a use after free.
    static Runtime* const instance = new AsioRuntime();
    return *instance;
}

}  // namespace velmora::platform::async
