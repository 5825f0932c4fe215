// The reply channel of one request from a page: answers the Promise that the page's postMessage returned,
// with the JSON text { ok: true, value } or { ok: false, error } that the page's transport reads.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/shell/shell.hpp"

namespace velmora::platform::shell::gtk {

// `context` is the context of the message's value; the answer is a string value created in it. Safe to
// answer and to drop from any thread: the answer reaches the page on the main thread.
std::shared_ptr<ReplyChannel> page_reply(WebKitScriptMessageReply* reply, JSCContext* context);

}  // namespace velmora::platform::shell::gtk
