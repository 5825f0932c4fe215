// The reply channel of one request from a page: answers the Promise that the page's postMessage returned.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include "platform/shell/shell.hpp"

namespace velmora::platform::shell::gtk {

class PageReply final : public ReplyChannel {
  public:
    // `context` is the context of the message's value; the answer is a string value created in it.
    PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
    ~PageReply() override;
    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;

    void resolve(const Json& value) override;
    void reject(const std::string& error_text) override;

    // The answer texts as the page's transport reads them.
    static std::string ok_text(const Json& value);
    static std::string error_text(const std::string& error);

  private:
    void answer(std::string text);

    std::atomic<bool> answered_{false};
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

}  // namespace velmora::platform::shell::gtk
