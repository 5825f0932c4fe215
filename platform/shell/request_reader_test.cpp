// The request reader with the test's own thread as the main thread: requests come out in the order each
// page sent them, a small one at once, a large one later; one page's large request does not hold up
// another page.
#include "platform/shell/request_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::platform::shell {
namespace {

using namespace std::chrono_literals;

// Tasks posted to "the main thread", run when the test says so.
class MainQueue {
  public:
    RequestReader::PostToMain poster() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            posted_.notify_all();
        };
    }
    // Runs posted tasks until `count` requests have been handed on (bounded).
    void run_until(const std::vector<std::string>& seen, std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (seen.size() < count && std::chrono::steady_clock::now() < until) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                if (!posted_.wait_for(lock, 100ms, [&] { return !tasks_.empty(); })) continue;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

// A request text naming itself, padded with a byte array to `size` bytes at least.
std::string request(const std::string& name, std::size_t size = 0) {
    std::string text = "{\"name\":\"" + name + "\",\"data\":[0";
    while (text.size() < size) text += ",255";
    return text + "]}";
}

TEST(RequestReader, EachPageKeepsItsOrderAndNoPageWaitsForAnother) {
    MainQueue main;
    RequestReader reader(main.poster());
    std::vector<std::string> seen;
    auto note = [&seen](Json value) {
        seen.push_back(value.is_discarded() ? "not JSON" : value.at("name").get<std::string>());
    };

    // Small and alone: handed on before read returns.
    reader.read("terminal", request("a"), note);
    EXPECT_EQ(seen, std::vector<std::string>{"a"});

    // A paste, then small requests of the same page and of another.
    reader.read("terminal", request("paste", 4 * RequestReader::kLargeText), note);
    reader.read("terminal", request("key"), note);
    reader.read("terminal", "not JSON", note);
    reader.read("main", request("list"), note);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "list"}));
    main.run_until(seen, 5);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "list", "paste", "key", "not JSON"}));

    // Once the page has nothing on its way, its small requests go at once again.
    reader.read("terminal", request("b"), note);
    EXPECT_EQ(seen.back(), "b");
}

}  // namespace
}  // namespace velmora::platform::shell
