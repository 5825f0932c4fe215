// Reads the pages' requests, JSON texts, into values without holding up the main thread: a paste of many
// MiB arrives as one request whose byte array takes seconds to parse. Large texts are parsed on a thread of
// the reader's own; every request, large or small, is handed on on the main thread in the order its page
// sent it. Pages do not wait for each other: a small request of one goes on while another's paste is read.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/shell/shell.hpp"

namespace velmora::platform::shell {

class RequestReader {
  public:
    // Gets the parsed request (discarded when the text is not JSON), on the main thread.
    using HandOn = std::function<void(Json request)>;
    // Runs a task on the main thread (whichever one thread calls read) later, in posting order.
    using PostToMain = std::function<void(std::function<void()>)>;

    // Texts of at least this many bytes are parsed off the main thread.
    static constexpr std::size_t kLargeText = 256 * 1024;

    explicit RequestReader(PostToMain post_to_main);
    // Ends the thread; what it has not parsed yet is dropped with its hand-over (and so with its reply).
    ~RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // Main thread. A small text while nothing of the same page is on its way is parsed and handed on at once.
    void read(const std::string& page, std::string text, HandOn hand_on);

  private:
    struct Pending {
        std::string text;
        HandOn hand_on;
    };
    void run();

    PostToMain post_to_main_;
    // Per page, requests read but not yet handed on; counted on the main thread only.
    std::map<std::string, std::size_t, std::less<>> on_their_way_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Pending> pending_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velmora::platform::shell
