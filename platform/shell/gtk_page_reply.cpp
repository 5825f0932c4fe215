#include "platform/shell/gtk_page_reply.hpp"

#include "platform/shell/gtk_main_thread.hpp"

namespace velmora::platform::shell::gtk {

namespace {

// The page's Promise must settle even when a handler drops its channel without answering.
constexpr const char* kDroppedText = "the request was dropped without a reply";

void send_answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

void release(WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
}

}  // namespace

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

PageReply::~PageReply() {
    bool unanswered = !answered_.exchange(true);
    auto* reply = reply_;
    auto* context = context_;
    auto finish = [reply, context, unanswered] {
        if (unanswered) send_answer(reply, context, error_text(kDroppedText));
        release(reply, context);
    };
    if (on_main_thread()) {
        finish();
    } else {
        post_main(finish);
    }
}

std::string PageReply::ok_text(const Json& value) {
    Json reply = {{"ok", true}, {"value", value}};
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string PageReply::error_text(const std::string& error) {
    Json reply = {{"ok", false}, {"error", error}};
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void PageReply::resolve(const Json& value) {
    answer(ok_text(value));
}

void PageReply::reject(const std::string& error_text_value) {
    answer(error_text(error_text_value));
}

void PageReply::answer(std::string text) {
    if (answered_.exchange(true)) return;
    // Answering on the main thread at once keeps a reply ahead of any task the command posted after it.
    if (on_main_thread()) {
        send_answer(reply_, context_, text);
        return;
    }
    WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
    JSCContext* context = JSC_CONTEXT(g_object_ref(context_));
    post_main([reply, context, text = std::move(text)] {
        send_answer(reply, context, text);
        release(reply, context);
    });
}

}  // namespace velmora::platform::shell::gtk
