/*
 * Adapts the shared page-command table to the GTK shell. run_page_command wraps the app and the
 * calling window in a GtkPageEffects for the length of one call and hands it to
 * shell::run_page_command, which calls back into it for each effect. Window effects act on the
 * caller only, app-wide ones go to GtkShellApp, and dialogs and the primary selection answer later
 * through the callbacks they are given.
 */
#include "platform/shell/gtk_page_commands.hpp"

#include <memory>

#include "platform/shell/gtk_dialogs.hpp"
#include "platform/shell/gtk_shell_app.hpp"
#include "platform/shell/page_commands.hpp"

namespace velmora::platform::shell::gtk {

namespace {

// Holds only references; it lives for one command, so nothing that runs later may keep a pointer
// to it.
class GtkPageEffects final : public PageEffects {
  public:
    GtkPageEffects(GtkShellApp& app, PageWindow& caller) : app_(app), caller_(caller) {}

    const ShellContext& context() const override { return app_.context(); }
    bool has_plugin(std::string_view name) const override { return app_.has_plugin(name); }
    const std::string& caller_label() const override { return caller_.label(); }

    // The page's bridge keeps the handlers; the shell only needs to know which events to send the page.
    void listen(const std::string& event) override { app_.events().listen(caller_.label(), event); }
    void unlisten(const std::string& event) override { app_.events().unlisten(caller_.label(), event); }
    void emit(const std::string& event, std::string payload_json) override {
        app_.emit_payload_text(event, std::move(payload_json));
    }

    std::vector<std::string> window_labels() override { return app_.window_labels(); }
    tl::expected<void, std::string> focus_window(std::string_view label) override {
        return app_.focus_window(label);
    }
    tl::expected<void, std::string> create_window(const WindowSettings& settings) override {
        return app_.create_window(settings, false);
    }

    void close_caller() override { caller_.close(); }
    // Always reports success: PageWindow ignores these calls once its window is destroyed, and
    // iconify may spin a nested loop for up to its bound before returning.
    tl::expected<void, std::string> minimize_caller() override {
        caller_.iconify();
        return {};
    }
    tl::expected<void, std::string> hide_caller() override {
        caller_.hide();
        return {};
    }
    tl::expected<void, std::string> show_caller() override {
        caller_.show_without_presenting();
        return {};
    }
    tl::expected<void, std::string> set_caller_title(const std::string& title) override {
        caller_.set_title(title);
        return {};
    }
    tl::expected<void, std::string> set_caller_size(int width, int height) override {
        caller_.set_size(width, height);
        return {};
    }

    void pick_folder(const std::string& title,
                     std::function<void(std::optional<std::string>)> done) override {
        gtk::pick_folder(caller_.window(), title, std::move(done));
    }
    void ask(const DialogText& text, std::function<void(bool)> done) override {
        // An empty or unknown kind falls back to a question dialog here and to an info dialog for
        // message.
        ask_yes_no(caller_.window(), text.title, text.message,
                   message_type_for(text.kind, GTK_MESSAGE_QUESTION), std::move(done));
    }
    void message(const DialogText& text, std::function<void()> done) override {
        show_message(caller_.window(), text.title, text.message,
                     message_type_for(text.kind, GTK_MESSAGE_INFO), std::move(done));
    }

    void read_primary(std::function<void(PrimaryText)> done) override {
        // Asked of the selection's owner, which may be another program: the answer comes in a callback
        // while the loop runs on, on X11 and on Wayland alike.
        GtkClipboard* primary = gtk_clipboard_get_for_display(
            gtk_widget_get_display(GTK_WIDGET(caller_.window())), GDK_SELECTION_PRIMARY);
        using Done = std::function<void(PrimaryText)>;
        // The captureless lambda converts to the C callback; `done` travels on the heap as its
        // single pointer, and the unique_ptr frees it after its one call. A null text, meaning no
        // owner or no text, becomes nullopt.
        gtk_clipboard_request_text(
            primary,
            [](GtkClipboard*, const gchar* text, gpointer data) {
                std::unique_ptr<Done> answer(static_cast<Done*>(data));
                (*answer)(text ? std::optional<std::string>(text) : std::nullopt);
            },
            new Done(std::move(done)));
    }

  private:
    GtkShellApp& app_;
    PageWindow& caller_;
};

}  // namespace

void run_page_command(GtkShellApp& app, PageWindow& caller, const std::string& command, const Json& args,
                      std::shared_ptr<ReplyChannel> reply) {
    // Lives on this frame only: the callbacks given to dialogs and the clipboard capture `done`
    // rather than `effects`, which is gone when this returns.
    GtkPageEffects effects(app, caller);
    shell::run_page_command(effects, command, args, std::move(reply));
}

}  // namespace velmora::platform::shell::gtk
