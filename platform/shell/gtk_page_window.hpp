// One window of the application: a GTK toplevel holding one web view that shows a page of the app origin.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/shell/gtk_input_gate.hpp"
#include "platform/shell/shell.hpp"

namespace velmora::platform::shell::gtk {

class PageWindow;

// What a window reports to the application that owns it (main thread).
class PageWindowOwner {
  public:
    virtual ~PageWindowOwner() = default;
    // A request of the window's page as the JSON text it sent; `reply` answers its Promise.
    virtual void page_request(PageWindow& window, std::string text, std::shared_ptr<ReplyChannel> reply) = 0;
    // The toplevel is being destroyed; the owner drops its reference (the window may live on a little while
    // a caller still holds it).
    virtual void window_destroyed(PageWindow& window) = 0;
    // The window starts loading a document; the old one's state is gone.
    virtual void page_loading(PageWindow& window) = 0;
};

// What every web view of the application is made with.
struct WebEngine {
    WebKitWebContext* context = nullptr;
    WebKitSettings* settings = nullptr;
};

struct PageWindowOptions {
    WindowSettings settings;
    std::string address;      // absolute, on the app origin
    std::string user_script;  // injected at document start of every page of the window
    GdkPixbuf* icon = nullptr;
    // The configured windows show their page's document title; a window the page opens keeps the title
    // it was given, which names the profile of its session.
    bool title_follows_document = true;
    // When the web process showing the page ends, the window loads its page again; otherwise it shows what
    // was lost and how to open it again.
    bool reload_when_lost = true;
    // See use_dead_key_input (gtk_dead_keys.hpp).
    bool dead_key_input = false;
};

class PageWindow : public std::enable_shared_from_this<PageWindow> {
  public:
    // Builds, shows and starts loading the window: the toplevel is shown first, and only then is
    // `web_engine` asked for the context and settings of its web view. Main thread.
    PageWindow(GtkApplication* application, const std::function<WebEngine()>& web_engine,
               const PageWindowOptions& options, PageWindowOwner& owner);
    ~PageWindow();
    PageWindow(const PageWindow&) = delete;
    PageWindow& operator=(const PageWindow&) = delete;

    const std::string& label() const { return label_; }
    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }

    // True when this window's page is the only web view of its toplevel.
    bool webview_is_window() const;

    // An event as the page's bridge gets it: [name, payload] in JSON.
    static std::string event_call(const std::string& event, std::string payload_json);

    // Hands an event to the page: `call` is an event_call; `taken` runs once the page's listeners have taken
    // it in, or the evaluation failed, or the page went away. Events that come while the page is busy with
    // earlier ones go to it together, in order, in one evaluation.
    void dispatch_event(std::shared_ptr<const std::string> call, std::function<void()> taken);

    void present();
    void show_without_presenting();
    void hide();
    bool visible() const;
    // Asks for the toplevel to close, as its close button would.
    void close();
    void destroy();

    // Iconifies and waits, within a short bound, for the window system to confirm: the state arrives
    // asynchronously on X11, and a caller that asks at once would otherwise always see "not iconified".
    void iconify();
    void deiconify();
    bool iconified() const { return iconified_; }

    void set_title(const std::string& title);
    void set_size(int width, int height);

  private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static void on_title(WebKitWebView*, GParamSpec*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    static void on_language(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_events_taken(GObject* source, GAsyncResult* result, gpointer data);
    void flush_events();
    void drop_events();

    struct WaitingEvent {
        std::shared_ptr<const std::string> call;
        std::function<void()> taken;
    };
    std::vector<WaitingEvent> events_waiting_;
    int evaluations_running_ = 0;

    PageWindowOwner& owner_;
    std::string label_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::unique_ptr<InputGate> input_gate_;
    bool iconified_ = false;
    bool destroyed_ = false;
    bool reload_when_lost_ = true;
    // The language the page last showed itself in; what a window with a lost page says is said in it.
    std::string language_;
};

}  // namespace velmora::platform::shell::gtk
