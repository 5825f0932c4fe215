#include "platform/shell/gtk_page_window.hpp"

#include <cstdio>
#include <cstring>

#include "platform/shell/gtk_app_scheme.hpp"
#include "platform/shell/gtk_dead_keys.hpp"
#include "platform/shell/gtk_page_reply.hpp"
#include "platform/shell/json_text.hpp"
#include "platform/shell/lost_view_texts.hpp"

namespace velmora::platform::shell::gtk {

namespace {

constexpr const char* kHandlerName = "velmora";
constexpr guint kIconifyWaitMs = 400;

constexpr const char* kLanguageWatch =
    "(()=>{const root=document.documentElement,handler=window.webkit.messageHandlers.velmoraLanguage;"
    "const tell=()=>handler.postMessage(root.lang);tell();"
    "new MutationObserver(tell).observe(root,{attributes:true,attributeFilter:['lang']});})();";

void count_web_views(GtkWidget* widget, gpointer count) {
    if (WEBKIT_IS_WEB_VIEW(widget)) ++*static_cast<int*>(count);
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), count_web_views, count);
}

}  // namespace

PageWindow::PageWindow(GtkApplication* application, const std::function<WebEngine()>& web_engine,
                       const PageWindowOptions& options, PageWindowOwner& owner)
    : owner_(owner), label_(options.settings.label), reload_when_lost_(options.reload_when_lost) {
    // Until the page has said, the language the web engine offers it (the desktop's).
    const char* const* languages = g_get_language_names();
    language_ = languages && languages[0] ? languages[0] : "";
    const auto& settings = options.settings;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_application(window_, application);
    gtk_window_set_title(window_, settings.title.c_str());
    gtk_window_set_role(window_, label_.c_str());
    gtk_window_set_default_size(window_, settings.width, settings.height);
    gtk_window_set_resizable(window_, settings.resizable ? TRUE : FALSE);
    if (settings.min_width || settings.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = settings.min_width.value_or(0);
        geometry.min_height = settings.min_height.value_or(0);
        gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (settings.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    if (options.icon) gtk_window_set_icon(window_, options.icon);
    // The window goes on the screen before its web view is built, which takes longer than all of the above
    // (for the first window, the web engine's own start as well); the view fills it when it is ready.
    gtk_widget_show(GTK_WIDGET(window_));
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_)));

    content_ = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(options.user_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
    WebKitUserScript* key_count =
        webkit_user_script_new(kKeyCountScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, key_count);
    webkit_user_script_unref(key_count);
    g_signal_connect(content_, "script-message-with-reply-received::velmora", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName, nullptr);
    // The page settles its language after it has loaded and may change it later; a window whose page is lost
    // says so in the language the page last showed.
    WebKitUserScript* language =
        webkit_user_script_new(kLanguageWatch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, language);
    webkit_user_script_unref(language);
    g_signal_connect(content_, "script-message-received::velmoraLanguage", G_CALLBACK(on_language), this);
    webkit_user_content_manager_register_script_message_handler(content_, "velmoraLanguage");

    const WebEngine engine = web_engine();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context, "settings",
                                         engine.settings, "user-content-manager", content_, nullptr));
    g_object_unref(content_);  // the view holds it
    input_gate_ = std::make_unique<InputGate>(view_);
    if (options.title_follows_document) g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    if (options.dead_key_input) use_dead_key_input(view_);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The window was shown while it was still empty, so GTK found nothing to give its keyboard focus to:
    // without this, keys reach the window but not the page until the view is clicked.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    gtk_widget_show_all(GTK_WIDGET(window_));
    webkit_web_view_load_uri(view_, options.address.c_str());
}

PageWindow::~PageWindow() {
    drop_events();
    input_gate_.reset();
    if (!destroyed_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(view_, this);
        g_signal_handlers_disconnect_by_data(content_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

bool PageWindow::webview_is_window() const {
    int count = 0;
    if (!destroyed_) gtk_container_forall(GTK_CONTAINER(window_), count_web_views, &count);
    return count == 1;
}

namespace {

// Two evaluations on their way keep the page busy while the next batch gathers.
constexpr int kEvaluationsAtOnce = 2;

// Hands a batch (a JSON array of [name, payload]) to the page's bridge in order; settles once every
// listener has taken its event in.
constexpr const char* kDeliverEvents =
    "const v=window.__velmora;if(!v)return null;const taking=[];"
    "for(const e of JSON.parse(events))taking.push(v.__dispatch(e[0],e[1]));"
    "return Promise.all(taking).then(()=>null);";

struct EventBatch {
    std::weak_ptr<PageWindow> window;
    std::vector<std::function<void()>> taken;
};

}  // namespace

std::string PageWindow::event_call(const std::string& event, std::string payload_json) {
    // One element of the batch that flush_events hands over: [name, payload], in JSON as written.
    std::string element;
    element.reserve(event.size() + payload_json.size() + 8);
    element += '[';
    element += json_text(Json(event));
    element += ',';
    element += payload_json;
    element += ']';
    return element;
}

void PageWindow::dispatch_event(std::shared_ptr<const std::string> call, std::function<void()> taken) {
    if (destroyed_) {
        taken();
        return;
    }
    events_waiting_.push_back(WaitingEvent{std::move(call), std::move(taken)});
    if (evaluations_running_ < kEvaluationsAtOnce) flush_events();
}

void PageWindow::flush_events() {
    if (events_waiting_.empty() || destroyed_) return;
    auto batch = std::make_unique<EventBatch>();
    batch->window = weak_from_this();
    std::size_t size = 2;
    for (const auto& event : events_waiting_) size += event.call->size() + 1;
    std::string events;
    events.reserve(size);
    events += '[';
    for (auto& event : events_waiting_) {
        events += *event.call;
        events += ',';
        batch->taken.push_back(std::move(event.taken));
    }
    events.back() = ']';
    events_waiting_.clear();
    ++evaluations_running_;
    // The batch travels as an argument, so the script is the same text every time (compiled once) and the
    // page parses each payload once, as JSON, which keeps a "__proto__" key an ordinary one.
    GVariant* text = nullptr;
    if (g_utf8_validate(events.data(), static_cast<gssize>(events.size()), nullptr)) {
        text = g_variant_new_string(events.c_str());
    } else {
        text = g_variant_new_take_string(g_utf8_make_valid(events.data(), static_cast<gssize>(events.size())));
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "events", text);
    // The call leaves a floating reference floating: unsunk, every batch would stay in memory for good.
    GVariant* held = g_variant_ref_sink(g_variant_builder_end(&arguments));
    webkit_web_view_call_async_javascript_function(view_, kDeliverEvents, -1, held, nullptr, nullptr, nullptr,
                                                   on_events_taken, batch.release());
    g_variant_unref(held);
}

void PageWindow::on_events_taken(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EventBatch> batch(static_cast<EventBatch*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);  // the page's own fault, or the page went away: taken all the same
    for (auto& taken : batch->taken) taken();
    if (auto window = batch->window.lock()) {
        --window->evaluations_running_;
        window->flush_events();
    }
}

void PageWindow::drop_events() {
    auto waiting = std::move(events_waiting_);
    events_waiting_.clear();
    for (auto& event : waiting) event.taken();
}

void PageWindow::present() {
    if (!destroyed_) gtk_window_present(window_);
}

void PageWindow::show_without_presenting() {
    if (!destroyed_) gtk_widget_show(GTK_WIDGET(window_));
}

void PageWindow::hide() {
    if (!destroyed_) gtk_widget_hide(GTK_WIDGET(window_));
}

bool PageWindow::visible() const {
    return !destroyed_ && gtk_widget_get_visible(GTK_WIDGET(window_));
}

void PageWindow::close() {
    if (!destroyed_) gtk_window_close(window_);
}

void PageWindow::destroy() {
    if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void PageWindow::iconify() {
    if (destroyed_) return;
    auto keep = shared_from_this();  // the window may close while the loop below runs
    gtk_window_iconify(window_);
    if (iconified_ || !gtk_widget_get_mapped(GTK_WIDGET(window_))) return;
    // Wait for the window manager's answer, or for the bound when there is none to give it.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    auto quit = [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    };
    guint timeout = g_timeout_add(kIconifyWaitMs, quit, loop);
    gulong handler =
        g_signal_connect_swapped(window_, "window-state-event",
                                 G_CALLBACK(+[](GMainLoop* waiting, GdkEventWindowState* event) -> gboolean {
                                     if (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED)
                                         g_main_loop_quit(waiting);
                                     return FALSE;
                                 }),
                                 loop);
    g_main_loop_run(loop);
    if (!destroyed_) g_signal_handler_disconnect(window_, handler);
    if (g_main_context_find_source_by_id(nullptr, timeout)) g_source_remove(timeout);
    g_main_loop_unref(loop);
}

void PageWindow::deiconify() {
    if (!destroyed_) gtk_window_deiconify(window_);
}

void PageWindow::set_title(const std::string& title) {
    if (!destroyed_) gtk_window_set_title(window_, title.c_str());
}

void PageWindow::set_size(int width, int height) {
    if (!destroyed_) gtk_window_resize(window_, width, height);
}

gboolean PageWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
    auto* window = static_cast<PageWindow*>(self);
    auto channel = page_reply(reply, jsc_value_get_context(value));
    // The transport sends each request as its JSON text: a string crosses from the page as one copy, where
    // an object (a paste's array of millions of numbers) would be rebuilt value by value on this thread.
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    std::string request = text ? text : "null";
    g_free(text);
    window->owner_.page_request(*window, std::move(request), std::move(channel));
    return TRUE;
}

void PageWindow::on_title(WebKitWebView* view, GParamSpec*, gpointer self) {
    const char* title = webkit_web_view_get_title(view);
    if (title && *title) static_cast<PageWindow*>(self)->set_title(title);
}

void PageWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<PageWindow*>(self);
    if (event == WEBKIT_LOAD_STARTED) window->owner_.page_loading(*window);
    if (event == WEBKIT_LOAD_COMMITTED) window->input_gate_->page_changed();
}

void PageWindow::on_language(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    // A language tag; anything longer is not one, and only its first letters are ever looked at.
    if (text && *text && std::strlen(text) <= 35) static_cast<PageWindow*>(self)->language_ = text;
    g_free(text);
}

void PageWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                           gpointer self) {
    auto* window = static_cast<PageWindow*>(self);
    const ViewLoss loss = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? ViewLoss::ExceededMemoryLimit
                          : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? ViewLoss::EndedByApplication
                                                                             : ViewLoss::Crashed;
    // Events on their way went with the page; their senders are not held up by it.
    window->drop_events();
    window->input_gate_->release();
    if (!window->reload_when_lost_) {
        const std::string page = lost_session_view_page(window->language_, loss);
        webkit_web_view_load_html(view, page.c_str(), "about:blank");
        return;
    }
    webkit_web_view_reload(view);
    // Not modal: the reloaded page is usable at once, and nothing waits for the notice to be read.
    GtkWidget* notice = gtk_message_dialog_new(window->window_, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               GTK_MESSAGE_WARNING, GTK_BUTTONS_CLOSE, "%s",
                                               main_page_reloaded_notice(window->language_, loss).c_str());
    gtk_window_set_role(GTK_WINDOW(notice), "view-lost-notice");
    gtk_window_set_title(GTK_WINDOW(notice), gtk_window_get_title(window->window_));
    g_signal_connect(notice, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(notice);
}

gboolean PageWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
    // Pages come from the app origin only: no navigation elsewhere, no windows opened by the page itself.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        std::string_view address = uri ? uri : "";
        if (!is_app_address(address) && address != "about:blank") {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean PageWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<PageWindow*>(self)->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

void PageWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<PageWindow*>(self);
    window->destroyed_ = true;
    window->drop_events();
    window->input_gate_.reset();
    g_signal_handlers_disconnect_by_data(window->window_, window);
    g_signal_handlers_disconnect_by_data(window->content_, window);
    g_signal_handlers_disconnect_by_data(window->view_, window);
    window->owner_.window_destroyed(*window);
}

}  // namespace velmora::platform::shell::gtk
