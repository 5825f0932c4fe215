// The built GTK application: the GtkApplication with its windows, the Shell handle the program reaches, and
// the deep-link hand-over between instances.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/event_delivery.hpp"
#include "platform/shell/gtk_page_window.hpp"
#include "platform/shell/request_reader.hpp"
#include "platform/shell/shell.hpp"

namespace velmora::platform::shell::gtk {

class GtkShellApp final : public ShellApp, public Shell, public PageWindowOwner {
  public:
    GtkShellApp(ShellSetup setup, std::vector<std::string> arguments);
    ~GtkShellApp() override;

    int run() override;

    ManagedState& state() override { return *setup_.state; }
    tl::expected<void, std::string> emit(const std::string& event, const Json& payload) override;
    tl::expected<void, std::string> emit_text(const std::string& event, std::string payload_json) override;
    tl::expected<void, std::string> emit_text_to(const std::string& page, const std::string& event,
                                                 std::string payload_json) override;
    tl::expected<void, std::string> post_to_main(std::function<void()> task) override;
    bool has_window(std::string_view label) override;
    std::vector<std::string> window_labels() override;
    tl::expected<void, std::string> show_window(std::string_view label) override;
    tl::expected<void, std::string> unminimize_window(std::string_view label) override;
    tl::expected<void, std::string> focus_window(std::string_view label) override;
    tl::expected<void, std::string> close_window(std::string_view label) override;
    tl::expected<void, std::string> miniaturize_window(std::string_view label) override;
    tl::expected<bool, std::string> is_window_miniaturized(std::string_view label) override;
    void hide_application() override;
    void unhide_application_without_activating() override;
    void listen_open_urls(std::function<void(const std::string& payload)> listener) override;
    tl::expected<std::optional<std::vector<std::string>>, std::string> launch_urls() override;

    // Sends an already serialised payload to the pages that listen for `event`, in posting order. Any
    // thread; a thread other than the main thread waits while one of those pages has too much on its way.
    void emit_payload_text(const std::string& event, std::string payload_text);

    // Which page listens for what, and what each has on its way.
    EventDelivery& events() { return *delivery_; }

    // For the shell's own page commands (main thread).
    const ShellContext& context() const { return setup_.context; }
    bool has_plugin(std::string_view name) const;
    std::shared_ptr<PageWindow> find_window(std::string_view label) const;
    tl::expected<void, std::string> create_window(const WindowSettings& settings,
                                                  bool title_follows_document = true);

    void page_request(PageWindow& window, std::string text, std::shared_ptr<ReplyChannel> reply) override;
    void window_destroyed(PageWindow& window) override;
    void page_loading(PageWindow& window) override;

  private:
    static void on_startup(GApplication*, gpointer self);
    static void on_activate(GApplication*, gpointer self);
    static void on_open(GApplication*, gpointer files, gint count, gchar* hint, gpointer self);
    static void on_shutdown(GApplication*, gpointer self);

    // The first activation or open of the primary instance: windows, setup step, ready event.
    void start(std::optional<std::vector<std::string>> urls);
    void deliver_run_event(RunEvent event);
    void hand_over_urls(const std::vector<std::string>& urls);
    void page_message(PageWindow& window, Json message, std::shared_ptr<ReplyChannel> reply);
    void dispatch_invoke(PageWindow& window, Json message, std::shared_ptr<ReplyChannel> reply);
    bool may_wait_for_pages() const;
    void post_deliveries(const std::string& event, std::string payload_text,
                         std::vector<EventDelivery::Delivery> deliveries);
    tl::expected<std::shared_ptr<PageWindow>, std::string> window_or_error(std::string_view label) const;
    // The one web context of every window, with the app scheme registered, and the settings every web view
    // shares; made on first use.
    WebEngine web_engine();

    ShellSetup setup_;
    std::vector<std::string> arguments_;
    GtkApplication* application_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    WebKitSettings* web_settings_ = nullptr;
    // The GL renderer the web processes would draw with, read off the main thread while GTK starts; not
    // read when the web engine's own variables decide about compositing.
    std::future<std::optional<std::string>> gl_renderer_;
    GdkPixbuf* icon_ = nullptr;
    std::string user_script_;
    std::vector<std::shared_ptr<PageWindow>> windows_;  // in creation order
    std::vector<std::string> hidden_;                   // labels hidden by hide_application
    bool started_ = false;
    int exit_status_ = 0;
    std::optional<std::vector<std::string>> launch_urls_;
    std::function<void(const std::string&)> open_url_listener_;
    std::atomic<bool> loop_ended_{false};
    std::shared_ptr<EventDelivery> delivery_ = std::make_shared<EventDelivery>();
    // Tasks posted from other threads check this before touching the application.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    RequestReader requests_{[this](std::function<void()> task) { (void)post_to_main(std::move(task)); }};
};

}  // namespace velmora::platform::shell::gtk
