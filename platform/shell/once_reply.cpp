/*
 * Routes the first answer of a request to its sink; the destructor answers with the dropped text
 * when none came.
 */
#include "platform/shell/once_reply.hpp"

namespace velmora::platform::shell {

std::string dropped_request_text() {
    return "the request was dropped without a reply";
}

OnceReply::~OnceReply() {
    answer(false, Json(dropped_request_text()));
}

void OnceReply::resolve(const Json& value) {
    answer(true, value);
}

void OnceReply::reject(const std::string& error_text) {
    answer(false, Json(error_text));
}

void OnceReply::answer(bool ok, const Json& value_or_error) {
    // exchange lets only the first answer through, from any thread.
    if (answered_.exchange(true) || !sink_) return;
    sink_(ok, value_or_error);
}

}  // namespace velmora::platform::shell
