/*
 * Defines a GObject subclass of WebKit's input method context that wraps a GtkIMMulticontext. It
 * forwards every WebKit method to that context and relays its commit, preedit and surrounding-text
 * signals back as WebKit's. filter_key_event tracks whether the composition under way consists of
 * dead keys alone. When such a composition meets a key that composes nothing, it commits the
 * accents itself, resets the inner context and lets the key through. use_dead_key_input installs
 * one context on a view and keeps its client window in step with the view's realization.
 */
#include "platform/shell/gtk_dead_keys.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <string>

namespace velmora::platform::shell::gtk {

namespace {

// A WebKit input method context around GTK's (a GtkIMMulticontext, which uses the desktop's input method
// module), forwarding everything as WebKit's own context does, but for a dead key followed by a key that
// composes nothing.
struct VelmoraDeadKeyContext {
    // Must come first, because GObject casts between this struct and the parent instance.
    WebKitInputMethodContext parent;
    // Owned: created in init and released in finalize.
    GtkIMContext* inner;
    // The composition under way holds dead keys only: its preedit is their accents.
    bool dead_keys_only;
    // A pointer because GLib allocates and zero-fills instance memory without running C++
    // constructors, so the string is created with new in init and deleted in finalize.
    std::string* surrounding;
    // The cursor index WebKit last reported for the surrounding text, handed back when the inner
    // context asks.
    unsigned surrounding_cursor;
};

struct VelmoraDeadKeyContextClass {
    // The parent's vtable comes first, so class_init can override its methods in place.
    WebKitInputMethodContextClass parent_class;
};

G_DEFINE_TYPE(VelmoraDeadKeyContext, velmora_dead_key_context, WEBKIT_TYPE_INPUT_METHOD_CONTEXT)

VelmoraDeadKeyContext* own(gpointer context) {
    // Checked cast from a WebKit context or a plain gpointer to this type.
    return G_TYPE_CHECK_INSTANCE_CAST(context, velmora_dead_key_context_get_type(), VelmoraDeadKeyContext);
}

bool is_dead_key(guint keyval) {
    // Relies on GDK's dead keysyms forming one contiguous range.
    return keyval >= GDK_KEY_dead_grave && keyval <= GDK_KEY_dead_greek;
}

// A key after a dead key that GTK would swallow: one that types no character (Return, Tab, the arrows,
// the function keys, Escape) or is a chord (Ctrl or Alt). Backspace stays GTK's, which takes the accent
// back.
bool composes_nothing(const GdkEventKey* event) {
    // Modifiers and further dead keys return false so GTK can stack them; a Shift pressed between
    // a dead key and its letter thus keeps the composition.
    if (event->is_modifier || is_dead_key(event->keyval)) return false;
    if (event->keyval == GDK_KEY_BackSpace) return false;
    // A Ctrl or Alt chord counts even with a printable key, so Ctrl+C after a dead key reaches the
    // page.
    if (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return true;
    const gunichar character = gdk_keyval_to_unicode(event->keyval);
    // Arrows and function keys map to no character (0), and Return, Tab and Escape map to control
    // characters.
    return character == 0 || g_unichar_iscntrl(character);
}

std::string preedit_of(GtkIMContext* context) {
    gchar* text = nullptr;
    gtk_im_context_get_preedit_string(context, &text, nullptr, nullptr);
    // GTK allocates the string; it is copied and then freed, and a missing preedit reads as empty.
    std::string preedit = text ? text : "";
    g_free(text);
    return preedit;
}

gboolean filter_key_event(WebKitInputMethodContext* context, GdkEventKey* event) {
    auto* self = own(context);
    // Releases and other non-press events bypass the dead-key handling and go straight to GTK.
    if (event->type != GDK_KEY_PRESS) return gtk_im_context_filter_keypress(self->inner, event);
    if (self->dead_keys_only && composes_nothing(event)) {
        // The accents are committed in place of the composition, and the key goes on unfiltered, so the page
        // gets it after them.
        const std::string accents = preedit_of(self->inner);
        self->dead_keys_only = false;
        if (!accents.empty()) g_signal_emit_by_name(self, "committed", accents.c_str());
        // The reset after the commit ends the composition on GTK's side too, so its preedit does
        // not linger once the accents are typed.
        gtk_im_context_reset(self->inner);
        return FALSE;
    }
    // Whether anything was being composed before this key decides whether a dead key starts a
    // dead-keys-only composition.
    const bool composing_before = !preedit_of(self->inner).empty();
    const gboolean filtered = gtk_im_context_filter_keypress(self->inner, event);
    if (!event->is_modifier) {
        const bool composing = !preedit_of(self->inner).empty();
        // The flag holds when the key was a dead key that left a preedit and either began the
        // composition or extended one already made of dead keys. A dead key pressed inside another
        // kind of composition, or any key that ends the preedit, clears it. Modifier presses leave
        // it unchanged.
        self->dead_keys_only =
            composing && is_dead_key(event->keyval) && (self->dead_keys_only || !composing_before);
    }
    return filtered;
}

void set_enable_preedit(WebKitInputMethodContext* context, gboolean enabled) {
    gtk_im_context_set_use_preedit(own(context)->inner, enabled);
}

void get_preedit(WebKitInputMethodContext* context, gchar** text, GList** underlines, guint* cursor_offset) {
    int offset = 0;
    // The text goes straight to the caller, who frees it; GTK's attribute list is not requested.
    gtk_im_context_get_preedit_string(own(context)->inner, text, nullptr, &offset);
    // No underlines are reported.
    if (underlines) *underlines = nullptr;
    // A negative cursor offset from GTK is clamped to 0.
    if (cursor_offset) *cursor_offset = offset < 0 ? 0u : static_cast<guint>(offset);
}

void notify_focus_in(WebKitInputMethodContext* context) {
    gtk_im_context_focus_in(own(context)->inner);
}

void notify_focus_out(WebKitInputMethodContext* context) {
    gtk_im_context_focus_out(own(context)->inner);
}

void notify_cursor_area(WebKitInputMethodContext* context, int x, int y, int width, int height) {
    GdkRectangle area{x, y, width, height};
    gtk_im_context_set_cursor_location(own(context)->inner, &area);
}

void notify_surrounding(WebKitInputMethodContext* context, const gchar* text, guint length,
                        guint cursor_index, guint) {
    auto* self = own(context);
    // A null text stores an empty string and ignores length. The selection index, the last
    // argument, is not kept.
    self->surrounding->assign(text ? text : "", text ? length : 0);
    self->surrounding_cursor = cursor_index;
}

void reset(WebKitInputMethodContext* context) {
    auto* self = own(context);
    // The flag is cleared first, so a key after a reset is never treated as following a dead key.
    self->dead_keys_only = false;
    gtk_im_context_reset(self->inner);
}

void on_inner_commit(VelmoraDeadKeyContext* self, const char* text) {
    g_signal_emit_by_name(self, "committed", text);
}

void on_inner_preedit_start(VelmoraDeadKeyContext* self) {
    g_signal_emit_by_name(self, "preedit-started");
}

void on_inner_preedit_changed(VelmoraDeadKeyContext* self) {
    g_signal_emit_by_name(self, "preedit-changed");
}

void on_inner_preedit_end(VelmoraDeadKeyContext* self) {
    // The composition ended on GTK's side, either composed or cancelled, so no dead keys remain
    // pending.
    self->dead_keys_only = false;
    g_signal_emit_by_name(self, "preedit-finished");
}

gboolean on_inner_retrieve_surrounding(VelmoraDeadKeyContext* self) {
    // Answers GTK's request from the copy notify_surrounding last stored; TRUE tells GTK the text
    // was supplied.
    gtk_im_context_set_surrounding(self->inner, self->surrounding->data(),
                                   static_cast<int>(self->surrounding->size()),
                                   static_cast<int>(self->surrounding_cursor));
    return TRUE;
}

GtkInputPurpose gtk_purpose(WebKitInputPurpose purpose) {
    switch (purpose) {
        case WEBKIT_INPUT_PURPOSE_DIGITS:
            return GTK_INPUT_PURPOSE_DIGITS;
        case WEBKIT_INPUT_PURPOSE_NUMBER:
            return GTK_INPUT_PURPOSE_NUMBER;
        case WEBKIT_INPUT_PURPOSE_PHONE:
            return GTK_INPUT_PURPOSE_PHONE;
        case WEBKIT_INPUT_PURPOSE_URL:
            return GTK_INPUT_PURPOSE_URL;
        case WEBKIT_INPUT_PURPOSE_EMAIL:
            return GTK_INPUT_PURPOSE_EMAIL;
        case WEBKIT_INPUT_PURPOSE_PASSWORD:
            return GTK_INPUT_PURPOSE_PASSWORD;
        default:
            // Purposes without a GTK counterpart are typed as free form.
            return GTK_INPUT_PURPOSE_FREE_FORM;
    }
}

GtkInputHints gtk_hints(WebKitInputHints hints) {
    unsigned out =
        (hints & WEBKIT_INPUT_HINT_SPELLCHECK) ? GTK_INPUT_HINT_SPELLCHECK : GTK_INPUT_HINT_NO_SPELLCHECK;
    if (hints & WEBKIT_INPUT_HINT_LOWERCASE) out |= GTK_INPUT_HINT_LOWERCASE;
    if (hints & WEBKIT_INPUT_HINT_UPPERCASE_CHARS) out |= GTK_INPUT_HINT_UPPERCASE_CHARS;
    if (hints & WEBKIT_INPUT_HINT_UPPERCASE_WORDS) out |= GTK_INPUT_HINT_UPPERCASE_WORDS;
    if (hints & WEBKIT_INPUT_HINT_UPPERCASE_SENTENCES) out |= GTK_INPUT_HINT_UPPERCASE_SENTENCES;
    if (hints & WEBKIT_INPUT_HINT_INHIBIT_OSK) out |= GTK_INPUT_HINT_INHIBIT_OSK;
    return static_cast<GtkInputHints>(out);
}

void on_purpose(VelmoraDeadKeyContext* self) {
    // Runs on every change of the parent's input-purpose property and copies the mapped value to
    // the inner context.
    g_object_set(self->inner, "input-purpose",
                 gtk_purpose(webkit_input_method_context_get_input_purpose(&self->parent)), nullptr);
}

void on_hints(VelmoraDeadKeyContext* self) {
    g_object_set(self->inner, "input-hints",
                 gtk_hints(webkit_input_method_context_get_input_hints(&self->parent)), nullptr);
}

void velmora_dead_key_context_init(VelmoraDeadKeyContext* self) {
    self->inner = gtk_im_multicontext_new();
    self->dead_keys_only = false;
    self->surrounding = new std::string();
    self->surrounding_cursor = 0;
    // Swapped connections pass self as the first argument, so the relays can emit on this context.
    // All of them carry self as data, which finalize uses to disconnect them.
    g_signal_connect_swapped(self->inner, "commit", G_CALLBACK(on_inner_commit), self);
    g_signal_connect_swapped(self->inner, "preedit-start", G_CALLBACK(on_inner_preedit_start), self);
    g_signal_connect_swapped(self->inner, "preedit-changed", G_CALLBACK(on_inner_preedit_changed), self);
    g_signal_connect_swapped(self->inner, "preedit-end", G_CALLBACK(on_inner_preedit_end), self);
    g_signal_connect_swapped(self->inner, "retrieve-surrounding", G_CALLBACK(on_inner_retrieve_surrounding),
                             self);
    // These property notifications keep the inner context's purpose and hints in step with what
    // WebKit sets on this one.
    g_signal_connect(self, "notify::input-purpose", G_CALLBACK(on_purpose), nullptr);
    g_signal_connect(self, "notify::input-hints", G_CALLBACK(on_hints), nullptr);
    // Applies the starting hints at once, so the inner context begins with an explicit spellcheck
    // setting.
    on_hints(self);
}

void velmora_dead_key_context_finalize(GObject* object) {
    auto* self = own(object);
    // Disconnecting first keeps the inner context from signalling into this object after it is
    // freed, should anything else still hold the inner context.
    g_signal_handlers_disconnect_by_data(self->inner, self);
    g_object_unref(self->inner);
    delete self->surrounding;
    G_OBJECT_CLASS(velmora_dead_key_context_parent_class)->finalize(object);
}

void velmora_dead_key_context_class_init(VelmoraDeadKeyContextClass* klass) {
    // WebKit calls these vfuncs instead of its defaults. Each one forwards to the inner context,
    // and filter_key_event adds the dead-key handling.
    G_OBJECT_CLASS(klass)->finalize = velmora_dead_key_context_finalize;
    auto* methods = &klass->parent_class;
    methods->set_enable_preedit = set_enable_preedit;
    methods->get_preedit = get_preedit;
    methods->filter_key_event = filter_key_event;
    methods->notify_focus_in = notify_focus_in;
    methods->notify_focus_out = notify_focus_out;
    methods->notify_cursor_area = notify_cursor_area;
    methods->notify_surrounding = notify_surrounding;
    methods->reset = reset;
}

// GTK's input method modules work in the view's own GDK window, which exists once the view is realized.
void on_realize(GtkWidget* view, gpointer context) {
    // GTK's input method needs this window before it can work in the view, so it is set again on
    // every realize.
    gtk_im_context_set_client_window(own(context)->inner, gtk_widget_get_window(view));
}

void on_unrealize(GtkWidget*, gpointer context) {
    // Cleared on unrealize so the inner context keeps no window that is gone.
    gtk_im_context_set_client_window(own(context)->inner, nullptr);
}

}  // namespace

void use_dead_key_input(WebKitWebView* view) {
    auto* context = WEBKIT_INPUT_METHOD_CONTEXT(g_object_new(velmora_dead_key_context_get_type(), nullptr));
    webkit_web_view_set_input_method_context(view, context);
    // Connected as objects so the handlers are dropped when the context is finalized.
    g_signal_connect_object(view, "realize", G_CALLBACK(on_realize), context, G_CONNECT_DEFAULT);
    g_signal_connect_object(view, "unrealize", G_CALLBACK(on_unrealize), context, G_CONNECT_DEFAULT);
    // A view that is already realized will not send realize, so the client window is set now.
    if (gtk_widget_get_realized(GTK_WIDGET(view))) on_realize(GTK_WIDGET(view), context);
    g_object_unref(context);  // the view holds it
}

}  // namespace velmora::platform::shell::gtk
