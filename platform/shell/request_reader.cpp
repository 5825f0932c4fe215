#include "platform/shell/request_reader.hpp"

#include <pthread.h>

#include <memory>

namespace velmora::platform::shell {

RequestReader::RequestReader(PostToMain post_to_main) : post_to_main_(std::move(post_to_main)) {}

RequestReader::~RequestReader() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_one();
    // The thread never waits for the main thread, so this join ends as soon as a parse in progress has.
    if (thread_.joinable()) thread_.join();
}

void RequestReader::read(const std::string& page, std::string text, HandOn hand_on) {
    auto waiting = on_their_way_.find(page);
    if (text.size() < kLargeText && waiting == on_their_way_.end()) {
        hand_on(Json::parse(text, nullptr, false));
        return;
    }
    // Everything the page sends after a large text waits its turn behind it, so that its requests keep
    // their order.
    if (waiting == on_their_way_.end()) waiting = on_their_way_.emplace(page, 0).first;
    ++waiting->second;
    auto counted = [this, page, hand_on = std::move(hand_on)](Json request) {
        if (auto it = on_their_way_.find(page); it != on_their_way_.end() && --it->second == 0)
            on_their_way_.erase(it);
        hand_on(std::move(request));
    };
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(Pending{std::move(text), std::move(counted)});
    }
    ready_.notify_one();
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void RequestReader::run() {
    pthread_setname_np(pthread_self(), "page-requests");
    while (true) {
        Pending next;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            if (stopping_) return;
            next = std::move(pending_.front());
            pending_.pop_front();
        }
        auto request = std::make_shared<Json>(Json::parse(next.text, nullptr, false));
        next.text = {};
        post_to_main_([hand_on = std::move(next.hand_on), request] { hand_on(std::move(*request)); });
    }
}

}  // namespace velmora::platform::shell
