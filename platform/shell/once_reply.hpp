// The reply channel both shells hand to a request: exactly one answer takes effect, from whichever thread,
// and a channel dropped unanswered answers with the dropped text, so that the page's call always settles.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/shell/shell.hpp"

namespace velmora::platform::shell {

// Takes the one answer: `ok` with the value, or not `ok` with the error text as a JSON string. Called on
// the thread that answers, or on the thread that drops the channel.
using ReplySink = std::function<void(bool ok, const Json& value_or_error)>;

// The error text of a request whose handler dropped its channel without answering.
std::string dropped_request_text();

class OnceReply final : public ReplyChannel {
  public:
    explicit OnceReply(ReplySink sink) : sink_(std::move(sink)) {}
    ~OnceReply() override;
    OnceReply(const OnceReply&) = delete;
    OnceReply& operator=(const OnceReply&) = delete;

    void resolve(const Json& value) override;
    void reject(const std::string& error_text) override;

  private:
    void answer(bool ok, const Json& value_or_error);

    ReplySink sink_;
    std::atomic<bool> answered_{false};
};

}  // namespace velmora::platform::shell
