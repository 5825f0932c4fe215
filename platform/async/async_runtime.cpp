#include "platform/async/async_runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>
#include <vector>

#include "platform/fault_guard.hpp"

namespace velmora::platform::async {
namespace {

namespace net = boost::asio;

constexpr const char* kWhere = "asynchronous runtime";

class AsioRuntime final : public Runtime {
  public:
    AsioRuntime()
        : io_(static_cast<int>(kWorkerThreads)), work_(io_.get_executor()), blocking_(kBlockingThreads) {
        for (unsigned i = 0; i < kWorkerThreads; ++i) {
            std::thread([this] { run_or_abort(kWhere, [this] { io_.run(); }); }).detach();
        }
    }

    net::io_context& io() override { return io_; }

    void post(std::function<void()> task) override {
        net::post(io_, [task = std::move(task)] { run_or_abort(kWhere, task); });
    }

    void post_blocking(std::function<void()> task) override {
        net::post(blocking_, [task = std::move(task)] { run_or_abort(kWhere, task); });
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
