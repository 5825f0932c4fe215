#include "platform/shell/gtk_page_reply.hpp"

#include "platform/shell/gtk_main_thread.hpp"
#include "platform/shell/json_text.hpp"
#include "platform/shell/once_reply.hpp"

namespace velmora::platform::shell::gtk {

namespace {

// The page's side of one request: its reply handle and the context to build the answer in, both let go on
// the main thread.
class PageHandle {
  public:
    PageHandle(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~PageHandle() {
        auto release = [reply = reply_, context = context_] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (on_main_thread()) {
            release();
        } else {
            post_main(release);
        }
    }
    PageHandle(const PageHandle&) = delete;
    PageHandle& operator=(const PageHandle&) = delete;

    // Main thread.
    void send(const std::string& text) {
        JSCValue* value = jsc_value_new_string(context_, text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

  private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

}  // namespace

std::shared_ptr<ReplyChannel> page_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
    auto handle = std::make_shared<PageHandle>(reply, context);
    return std::make_shared<OnceReply>([handle](bool ok, const Json& value_or_error) {
        std::string text = json_text(ok ? Json{{"ok", true}, {"value", value_or_error}}
                                        : Json{{"ok", false}, {"error", value_or_error}});
        // Answering on the main thread at once keeps a reply ahead of any task the command posted after it.
        if (on_main_thread()) {
            handle->send(text);
            return;
        }
        post_main([handle, text = std::move(text)] { handle->send(text); });
    });
}

}  // namespace velmora::platform::shell::gtk
