// Keeps a web view's clicks behind the keys typed before them.
//
// WebKit hands the web process one key at a time and the next only once the page has answered the last,
// while pointer events travel on their own: keys typed faster than the page takes them in (auto-type, a
// fast typist) wait in the view, and a click that follows at once reaches the page first. The keys behind it
// then land in the field it moved to, or on the button it pressed, and Save stores a password cut short.
//
// The gate counts the keys handed to the view; the page counts the keydown events it sees. A button press
// that comes while keys are on their way is held, with every event after it, until the page has taken them
// all in (kKeyCountScript says how it knows), and the held events then go to the view in the order they came.
// Nothing waits on the main thread meanwhile: the page's answer arrives as an ordinary callback.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <deque>

namespace velmora::platform::shell::gtk {

// The page's side (gtk_key_count.js): a document-start script for every page of a view with a gate.
extern const char* const kKeyCountScript;

class InputGate {
  public:
    // Main thread; `view` outlives the gate's use of it (the gate is dropped before or with the view).
    explicit InputGate(WebKitWebView* view);
    ~InputGate();
    InputGate(const InputGate&) = delete;
    InputGate& operator=(const InputGate&) = delete;

    // A new document has been committed: it has seen no key yet, and what the old one was sent is gone.
    void page_changed();
    // The page went away without a new one: held events go on to the view at once.
    void release();

  private:
    struct Sign {
        GdkEventType type = GDK_NOTHING;
        guint32 time = 0;
        guint16 keycode = 0;
        guint state = 0;
    };

    static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_pointer(GtkWidget*, GdkEvent* event, gpointer self);
    static void on_answer(GObject* source, GAsyncResult* result, gpointer data);
    static gboolean on_bound(gpointer self);

    bool handed_back(const GdkEventKey& event) const;
    void remember(const GdkEventKey& event);
    void hold(const GdkEvent* event);
    void ask();
    void answered(std::int64_t seen, std::int64_t asked);
    void deliver_held();
    void stop_waiting();

    WebKitWebView* view_;
    std::int64_t sent_ = 0;       // keys handed to the page since its document was committed
    std::int64_t confirmed_ = 0;  // of those, how many the page has said it has taken in
    // The page's count of keydowns less ours, as it last said: a composition's keys are counted apart.
    std::int64_t page_offset_ = 0;
    std::deque<GdkEvent*> held_;
    bool replaying_ = false;
    GCancellable* asking_ = nullptr;  // set while the page is asked
    guint bound_ = 0;
    // WebKit hands a key the page did not take back to GTK as the same event; it is not a new key.
    std::array<Sign, 32> recent_{};
    std::size_t next_recent_ = 0;
};

}  // namespace velmora::platform::shell::gtk
