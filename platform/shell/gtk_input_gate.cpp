/*
 * Holds pointer events aimed at a web view while keys it has handed on may still be waiting for
 * the page. The key handler counts presses into sent_; a button press that comes while sent_
 * exceeds confirmed_ is copied into held_, and the page is asked through kAskSeen how many
 * keydowns it has seen, with a timeout as the fallback. The answer, or the timeout, confirms
 * everything sent so far and replays held_ in order. Each stop cancels the outstanding ask, so a
 * late answer never reaches the gate.
 */
#include "platform/shell/gtk_input_gate.hpp"

#include <algorithm>
#include <memory>

namespace velmora::platform::shell::gtk {

namespace {

// A page without the hook returns the count it was given, which is then taken as every key seen.
constexpr const char* kAskSeen = "return window.__velmoraKeysSeen ? window.__velmoraKeysSeen(count) : count;";
// When the page cannot answer at all (its process hangs), the held events go on after this.
constexpr guint kBoundMs = 3000;

bool is_press(const GdkEvent* event) {
    return event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS ||
           event->type == GDK_3BUTTON_PRESS;
}

// Allocated for each ask and freed by on_answer in every case; `gate` is dereferenced only when
// the ask was not cancelled.
struct Asking {
    InputGate* gate;
    std::int64_t asked;
};

}  // namespace

InputGate::InputGate(WebKitWebView* view) : view_(view) {
    // Connected handlers run before the view's own, which hands the event to the page.
    g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect(view_, "key-release-event", G_CALLBACK(on_key), this);
    for (const char* signal :
         {"button-press-event", "button-release-event", "motion-notify-event", "scroll-event"})
        g_signal_connect(view_, signal, G_CALLBACK(on_pointer), this);
}

InputGate::~InputGate() {
    stop_waiting();
    g_signal_handlers_disconnect_by_data(view_, this);
    for (GdkEvent* event : held_) gdk_event_free(event);
}

void InputGate::page_changed() {
    sent_ = confirmed_ = page_offset_ = 0;
    release();
}

void InputGate::release() {
    stop_waiting();
    confirmed_ = sent_;
    deliver_held();
}

bool InputGate::handed_back(const GdkEventKey& event) const {
    return std::any_of(recent_.begin(), recent_.end(), [&](const Sign& sign) {
        return sign.type == event.type && sign.time == event.time && sign.keycode == event.hardware_keycode &&
               sign.state == event.state;
    });
}

void InputGate::remember(const GdkEventKey& event) {
    recent_[next_recent_] = Sign{event.type, event.time, event.hardware_keycode, event.state};
    next_recent_ = (next_recent_ + 1) % recent_.size();
}

gboolean InputGate::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* gate = static_cast<InputGate*>(self);
    if (!gate->replaying_) {
        // A key WebKit handed back matches a remembered Sign, so it goes on without being counted
        // a second time or held.
        if (gate->handed_back(*event)) return FALSE;
        // Once anything is held, later keys queue behind it too, which keeps keys and clicks in
        // the order they came.
        if (!gate->held_.empty()) {
            gate->hold(reinterpret_cast<GdkEvent*>(event));
            return TRUE;
        }
    }
    // Replayed keys are counted here, so a held press behind them waits for a new ask in
    // deliver_held.
    gate->remember(*event);
    if (event->type == GDK_KEY_PRESS) ++gate->sent_;
    return FALSE;
}

gboolean InputGate::on_pointer(GtkWidget*, GdkEvent* event, gpointer self) {
    auto* gate = static_cast<InputGate*>(self);
    if (gate->replaying_) return FALSE;
    if (!gate->held_.empty()) {
        gate->hold(event);
        return TRUE;
    }
    // With no keys outstanding, and nothing held, a click goes straight through.
    if (!is_press(event) || gate->sent_ <= gate->confirmed_) return FALSE;
    gate->hold(event);
    gate->ask();
    return TRUE;
}

void InputGate::hold(const GdkEvent* event) {
    held_.push_back(gdk_event_copy(event));
}

void InputGate::ask() {
    // Example: with sent_ at 10 and page_offset_ at 2, the page is asked with count 12.
    const std::int64_t asked = sent_ + page_offset_;
    asking_ = g_cancellable_new();
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "count", g_variant_new_double(static_cast<double>(asked)));
    GVariant* held = g_variant_ref_sink(g_variant_builder_end(&arguments));
    webkit_web_view_call_async_javascript_function(view_, kAskSeen, -1, held, nullptr, nullptr, asking_,
                                                   on_answer, new Asking{this, asked});
    g_variant_unref(held);
    bound_ = g_timeout_add(kBoundMs, on_bound, this);
}

void InputGate::on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Asking> asking(static_cast<Asking*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // Cancelled: the gate has stopped waiting for this answer, and may be gone.
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    // Also used when the call failed, so a broken page cannot keep clicks held.
    std::int64_t seen = asking->asked;  // a page that cannot say lets the click through
    if (value && jsc_value_is_number(value)) seen = static_cast<std::int64_t>(jsc_value_to_double(value));
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    if (!cancelled) asking->gate->answered(seen, asking->asked);
}

gboolean InputGate::on_bound(gpointer self) {
    auto* gate = static_cast<InputGate*>(self);
    gate->bound_ = 0;
    gate->release();
    return G_SOURCE_REMOVE;
}

void InputGate::answered(std::int64_t seen, std::int64_t asked) {
    stop_waiting();
    // The page has taken every key sent before the click; where its count differs, later asks follow its.
    page_offset_ += seen - asked;
    confirmed_ = sent_;
    deliver_held();
}

void InputGate::stop_waiting() {
    // on_bound zeroes bound_ before it calls release, so a source that has already fired is never
    // removed a second time.
    if (bound_) g_source_remove(bound_);
    bound_ = 0;
    if (asking_) {
        g_cancellable_cancel(asking_);
        g_object_unref(asking_);
        asking_ = nullptr;
    }
}

void InputGate::deliver_held() {
    while (!held_.empty()) {
        GdkEvent* event = held_.front();
        // Keys given back just now are on their way to the page in turn: the press after them waits again.
        if (is_press(event) && sent_ > confirmed_) {
            ask();
            return;
        }
        held_.pop_front();
        // While set, the handlers pass this event on and count it instead of holding it again.
        replaying_ = true;
        gtk_widget_event(GTK_WIDGET(view_), event);
        replaying_ = false;
        gdk_event_free(event);
    }
}

}  // namespace velmora::platform::shell::gtk
