/*
 * Runs the desktop application on a GtkApplication and serves its windows, events and page
 * requests. The first activate or open signal calls start, which creates the configured windows,
 * runs the setup callback and delivers Ready. Later signals become Reopen or hand-over URLs.
 * Windows are PageWindow objects held in windows_ and found by label, and they report back through
 * the PageWindowOwner methods. Events from any thread are admitted by delivery_, posted to the
 * main thread and dispatched to each target window, which acknowledges them once taken in. The
 * shared alive_ flag makes posted tasks do nothing once the app has been destroyed.
 */
#include "platform/shell/gtk_shell_app.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/shell/gtk_app_scheme.hpp"
#include "platform/shell/gtk_gl_renderer.hpp"
#include "platform/shell/gtk_main_thread.hpp"
#include "platform/shell/gtk_page_commands.hpp"
#ifdef VELMORA_TEST_DRIVER
#include "platform/shell/gtk_test_driver.hpp"
#endif
#include "platform/shell/json_text.hpp"
#include "platform/shell/web_rendering.hpp"

namespace velmora::platform::shell::gtk {

extern const char* const kTransportScript;
extern const char* const kBridgeScript;

namespace {

std::string window_missing_text(std::string_view label) {
    return "window " + std::string(label) + " not found";
}

// Returns null unless the bytes are exactly size × size × 4. For size 32 that is 4096 bytes. The
// pixbuf is RGBA with 8 bits per channel and a row stride of size × 4. It keeps its own reference
// to the GBytes, so the local reference can be dropped.
GdkPixbuf* icon_from_rgba(const std::vector<std::uint8_t>& rgba, int size) {
    if (size <= 0 || rgba.size() != static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4) {
        return nullptr;
    }
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// Local storage is shared by all windows and kept across runs, in the user's data folder for this app.
WebKitWebContext* new_web_context(const std::string& identifier) {
    // The paths become <user data dir>/<identifier>/webkit and <user cache
    // dir>/<identifier>/webkit, so each application identifier has its own storage.
    gchar* data = g_build_filename(g_get_user_data_dir(), identifier.c_str(), "webkit", nullptr);
    gchar* cache = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), "webkit", nullptr);
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
    g_free(data);
    g_free(cache);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

// WebKit's own variables, which a person sets to choose compositing by hand; WebKit reads them itself.
bool engine_told_about_compositing() {
    // When either variable is set, on_startup starts no renderer probe. gl_renderer_ then stays
    // invalid, and web_engine passes no renderer to compositing_for_renderer.
    return g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE") || g_getenv("WEBKIT_FORCE_COMPOSITING_MODE");
}

}  // namespace

// With G_APPLICATION_HANDLES_OPEN, URL arguments arrive through the open signal instead of
// activate. The injected script is the transport script followed by the bridge script, separated
// by a newline.
GtkShellApp::GtkShellApp(ShellSetup setup, std::vector<std::string> arguments)
    : setup_(std::move(setup)), arguments_(std::move(arguments)) {
    user_script_ = std::string(kTransportScript) + "\n" + kBridgeScript;
    application_ = gtk_application_new(setup_.context.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
    g_signal_connect(application_, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(application_, "open", G_CALLBACK(on_open), this);
    g_signal_connect(application_, "shutdown", G_CALLBACK(on_shutdown), this);
}

// alive_ is cleared first, so tasks still queued on the main loop skip their work. The windows are
// released before the web context and settings they were built with.
GtkShellApp::~GtkShellApp() {
    *alive_ = false;
    windows_.clear();
    if (web_context_) g_object_unref(web_context_);
    if (web_settings_) g_object_unref(web_settings_);
    if (icon_) g_object_unref(icon_);
    g_object_unref(application_);
}

// argv points into arguments_, which stays alive for the whole call. The terminating null is not
// counted in argc. An exit status set by a failed start takes precedence over the status
// GApplication returns.
int GtkShellApp::run() {
    std::vector<char*> argv;
    for (auto& argument : arguments_) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int status =
        g_application_run(G_APPLICATION(application_), static_cast<int>(argv.size() - 1), argv.data());
    loop_ended_ = true;
    delivery_->close();
    return exit_status_ != 0 ? exit_status_ : status;
}

// ---------------------------------------------------------------------------------------------------------
// GApplication signals.

void GtkShellApp::on_startup(GApplication* application, gpointer self) {
    auto* app = static_cast<GtkShellApp*>(self);
    // Only the primary instance gets here, the one that will show pages.
    if (!engine_told_about_compositing())
        app->gl_renderer_ = std::async(std::launch::async, default_gl_renderer);
    // A missing session bus is only reported. The application goes on without single-instance
    // hand-over.
    if (!g_application_get_dbus_connection(application)) {
        std::fprintf(stderr,
                     "velmora: warning: no D-Bus session bus; running without single-instance hand-over "
                     "(a second launch starts a second application)\n");
    }
    app->icon_ = icon_from_rgba(app->setup_.context.default_window_icon_rgba,
                                app->setup_.context.default_window_icon_size);
    if (app->icon_) gtk_window_set_default_icon(app->icon_);
}

void GtkShellApp::on_activate(GApplication*, gpointer self) {
    auto* app = static_cast<GtkShellApp*>(self);
    // The first activation starts with no launch URLs (nullopt). Every later one is reported as
    // Reopen.
    if (!app->started_) {
        app->start(std::nullopt);
        return;
    }
    app->deliver_run_event(RunEvent::Reopen);
}

// Files for which GIO gives no URI are skipped. The first open starts the application with these
// URLs, even an empty list. Later ones go to the deep-link listener.
void GtkShellApp::on_open(GApplication*, gpointer files, gint count, gchar*, gpointer self) {
    auto* app = static_cast<GtkShellApp*>(self);
    std::vector<std::string> urls;
    auto** list = static_cast<GFile**>(files);
    for (gint i = 0; i < count; ++i) {
        gchar* uri = g_file_get_uri(list[i]);
        if (uri) urls.emplace_back(uri);
        g_free(uri);
    }
    if (!app->started_) {
        app->start(std::move(urls));
        return;
    }
    app->hand_over_urls(urls);
}

void GtkShellApp::on_shutdown(GApplication*, gpointer self) {
    auto* app = static_cast<GtkShellApp*>(self);
    // The windows are gone and take nothing in any more.
    app->delivery_->close();
    // Exit is reported only if start ran, so the setup callback has seen Ready before it sees
    // Exit.
    if (app->started_) app->deliver_run_event(RunEvent::Exit);
}

// started_ is set before any window is made. If any configured window fails, the remaining ones
// are not created, the exit status becomes 1, the application quits, and neither setup nor Ready
// runs. Windows already created stay in windows_.
void GtkShellApp::start(std::optional<std::vector<std::string>> urls) {
    started_ = true;
    launch_urls_ = std::move(urls);
    for (const auto& settings : setup_.context.windows) {
        if (auto created = create_window(settings); !created) {
            std::fprintf(stderr, "velmora: cannot create the window %s: %s\n", settings.label.c_str(),
                         created.error().c_str());
            exit_status_ = 1;
            g_application_quit(G_APPLICATION(application_));
            return;
        }
    }
    if (setup_.setup) setup_.setup(*this);
    deliver_run_event(RunEvent::Ready);
#ifdef VELMORA_TEST_DRIVER
    start_test_driver_if_asked(*this);
#endif
}

// Exceptions from the callback are logged and swallowed, so they do not travel up through the GLib
// signal emission.
void GtkShellApp::deliver_run_event(RunEvent event) {
    if (!setup_.on_run_event) return;
    try {
        setup_.on_run_event(*this, event);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora: the run-event callback failed: %s\n", e.what());
    }
}

// The listener is set only when the deep-link plug-in is registered. Without it, or with no URLs,
// nothing is sent. The payload is a JSON array of the URL strings.
void GtkShellApp::hand_over_urls(const std::vector<std::string>& urls) {
    if (!open_url_listener_ || urls.empty()) return;
    open_url_listener_(json_text(Json(urls)));
}

// ---------------------------------------------------------------------------------------------------------
// Windows.

bool GtkShellApp::has_plugin(std::string_view name) const {
    return std::find(setup_.plugins.begin(), setup_.plugins.end(), name) != setup_.plugins.end();
}

std::shared_ptr<PageWindow> GtkShellApp::find_window(std::string_view label) const {
    for (const auto& window : windows_) {
        if (window->label() == label) return window;
    }
    return nullptr;
}

tl::expected<std::shared_ptr<PageWindow>, std::string> GtkShellApp::window_or_error(
    std::string_view label) const {
    auto window = find_window(label);
    if (!window) return tl::unexpected(window_missing_text(label));
    return window;
}

// Validation runs first: a non-empty label, no existing window with that label, and an address on
// the app origin. The options are listed in declaration order: settings, address, user script,
// icon, title flag. Any dead-key pattern matching the label turns dead-key input on. The engine
// lambda captures this, and the PageWindow calls it only after its toplevel is shown.
tl::expected<void, std::string> GtkShellApp::create_window(const WindowSettings& settings,
                                                           bool title_follows_document) {
    if (settings.label.empty()) return tl::unexpected(std::string("a window needs a label"));
    if (find_window(settings.label)) {
        return tl::unexpected("a window with the label " + settings.label + " already exists");
    }
    auto address = app_address(settings.url);
    if (!address) return tl::unexpected(address.error());
    PageWindowOptions options{settings, *address, user_script_, icon_, title_follows_document};
    // A configured window's page starts again from its address; a window the page opened for a session
    // cannot pick its session up again from there.
    options.reload_when_lost = title_follows_document;
    for (const auto& pattern : setup_.context.dead_key_windows) {
        if (label_matches(pattern, settings.label)) options.dead_key_input = true;
    }
    windows_.push_back(std::make_shared<PageWindow>(
        application_, [this] { return web_engine(); }, options, *this));
    return {};
}

// The context and settings are made once and then shared by every window. gl_renderer_.get() is
// called at most once, because web_context_ is set in the same branch.
WebEngine GtkShellApp::web_engine() {
    // Made with the first window, once that window is on the screen: starting the web engine is the longest
    // step before the page loads.
    if (!web_context_) {
        web_settings_ = webkit_settings_new();
        // With GL on the processor (no GPU), compositing costs a terminal window with scrollback seconds
        // of processor time a frame: its scrolling viewport and the rows above it become layers that the
        // compositor clips to the rounded frame, and a typed key reaches the screen only every 150 ms or so.
        // Drawn in one piece on the processor, a page puts each change on the screen within a frame. With a
        // GPU the engine's own choice stays.
        const auto renderer = gl_renderer_.valid() ? gl_renderer_.get() : std::nullopt;
        if (compositing_for_renderer(renderer) == Compositing::Off) {
            webkit_settings_set_hardware_acceleration_policy(web_settings_,
                                                             WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        }
        web_context_ = new_web_context(setup_.context.identifier);
        register_app_scheme(web_context_, setup_.context);
    }
    return {web_context_, web_settings_};
}

// `keep` holds the PageWindow alive while its own destroy handler is still running. The empty task
// posted to the main loop drops that last reference on a later loop iteration. Deliveries still
// pending for the label are forgotten, so senders waiting on them are not held up. Losing the last
// window reports ExitRequested.
void GtkShellApp::window_destroyed(PageWindow& window) {
    auto it =
        std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == &window; });
    if (it == windows_.end()) return;
    auto keep = *it;  // released once this handler has returned
    windows_.erase(it);
    delivery_->forget(window.label());
    post_main([keep] {});
    if (windows_.empty()) deliver_run_event(RunEvent::ExitRequested);
}

void GtkShellApp::page_loading(PageWindow& window) {
    // A new document starts without listeners; what the old one had on its way holds nobody up.
    delivery_->forget(window.label());
}

bool GtkShellApp::has_window(std::string_view label) {
    return find_window(label) != nullptr;
}

std::vector<std::string> GtkShellApp::window_labels() {
    std::vector<std::string> labels;
    for (const auto& window : windows_) labels.push_back(window->label());
    return labels;
}

tl::expected<void, std::string> GtkShellApp::show_window(std::string_view label) {
    return window_or_error(label).map([](const auto& window) { window->show_without_presenting(); });
}

tl::expected<void, std::string> GtkShellApp::unminimize_window(std::string_view label) {
    return window_or_error(label).map([](const auto& window) { window->deiconify(); });
}

tl::expected<void, std::string> GtkShellApp::focus_window(std::string_view label) {
    return window_or_error(label).map([](const auto& window) { window->present(); });
}

tl::expected<void, std::string> GtkShellApp::close_window(std::string_view label) {
    return window_or_error(label).map([](const auto& window) { window->close(); });
}

tl::expected<void, std::string> GtkShellApp::miniaturize_window(std::string_view label) {
    return window_or_error(label).map([](const auto& window) { window->iconify(); });
}

tl::expected<bool, std::string> GtkShellApp::is_window_miniaturized(std::string_view label) {
    return window_or_error(label).map([](const auto& window) { return window->iconified(); });
}

// Only windows visible at this moment are recorded, each label once, so unhiding brings back
// exactly those.
void GtkShellApp::hide_application() {
    for (const auto& window : windows_) {
        if (!window->visible()) continue;
        window->hide();
        if (std::find(hidden_.begin(), hidden_.end(), window->label()) == hidden_.end()) {
            hidden_.push_back(window->label());
        }
    }
}

// The moved-from vector is cleared to leave it surely empty. Windows destroyed since hiding are
// skipped.
void GtkShellApp::unhide_application_without_activating() {
    auto labels = std::move(hidden_);
    hidden_.clear();
    for (const auto& label : labels) {
        if (auto window = find_window(label)) window->show_without_presenting();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Events, posting, deep links.

tl::expected<void, std::string> GtkShellApp::emit(const std::string& event, const Json& payload) {
    emit_payload_text(event, json_text(payload));
    return {};
}

tl::expected<void, std::string> GtkShellApp::emit_text(const std::string& event, std::string payload_json) {
    emit_payload_text(event, std::move(payload_json));
    return {};
}

// When admit_to yields no delivery, nothing is posted and the call still reports success.
tl::expected<void, std::string> GtkShellApp::emit_text_to(const std::string& page, const std::string& event,
                                                          std::string payload_json) {
    auto delivery = delivery_->admit_to(page, event, payload_json.size(), may_wait_for_pages());
    if (delivery) post_deliveries(event, std::move(payload_json), {std::move(*delivery)});
    return {};
}

void GtkShellApp::emit_payload_text(const std::string& event, std::string payload_text) {
    auto deliveries = delivery_->admit(event, payload_text.size(), may_wait_for_pages());
    post_deliveries(event, std::move(payload_text), std::move(deliveries));
}

bool GtkShellApp::may_wait_for_pages() const {
    // The main thread passes on what the pages have taken in, so it never waits; other threads wait for
    // room before they post anything.
    return !on_main_thread() && !loop_ended_;
}

// The call script is built once on the calling thread and shared by every target window. The task
// captures alive_ and delivery_ by value. Once the app is gone, or a target window no longer
// exists, the delivery is acknowledged at once, so a sender waiting for room is not held up.
void GtkShellApp::post_deliveries(const std::string& event, std::string payload_text,
                                  std::vector<EventDelivery::Delivery> deliveries) {
    if (deliveries.empty()) return;
    // Written here, off the main thread, once for every page it goes to.
    auto script = std::make_shared<const std::string>(PageWindow::event_call(event, std::move(payload_text)));
    post_main([this, alive = alive_, delivery = delivery_, script, deliveries = std::move(deliveries)] {
        for (const auto& target : deliveries) {
            auto taken = [delivery, page = target.page, sequence = target.sequence] {
                delivery->acknowledge(page, sequence);
            };
            auto window = *alive ? find_window(target.page) : nullptr;
            if (window) {
                window->dispatch_event(script, std::move(taken));
            } else {
                taken();
            }
        }
    });
}

// A task that runs after the app was destroyed is dropped without running.
tl::expected<void, std::string> GtkShellApp::post_to_main(std::function<void()> task) {
    if (loop_ended_) return tl::unexpected(std::string("the event loop has ended"));
    post_main([alive = alive_, task = std::move(task)] {
        if (*alive) task();
    });
    return {};
}

void GtkShellApp::listen_open_urls(std::function<void(const std::string& payload)> listener) {
    if (has_plugin("deep-link")) open_url_listener_ = std::move(listener);
}

// Requires the deep-link plug-in. A start by activate gives nullopt, and a start by open with no
// URLs is reported the same way, as an empty optional.
tl::expected<std::optional<std::vector<std::string>>, std::string> GtkShellApp::launch_urls() {
    if (!has_plugin("deep-link"))
        return tl::unexpected(std::string("the deep-link plug-in is not registered"));
    if (launch_urls_ && launch_urls_->empty()) return std::optional<std::vector<std::string>>{};
    return launch_urls_;
}

// ---------------------------------------------------------------------------------------------------------
// Requests of the pages.

void GtkShellApp::page_request(PageWindow& window, std::string text, std::shared_ptr<ReplyChannel> reply) {
    // The window may be gone by the time a large request has been read.
    requests_.read(window.label(), std::move(text), [this, label = window.label(), reply](Json message) {
        // The window is looked up again by label, because it may have been destroyed while the
        // request was read.
        auto target = find_window(label);
        if (!target) {
            reply->reject("the window " + label + " is gone");
        } else if (!message.is_object()) {
            reply->reject("a request of the page must be an object");
        } else {
            page_message(*target, std::move(message), reply);
        }
    });
}

// Both kind and cmd must be strings. Exceptions thrown while a request is dispatched, such as from
// JSON access, are logged and go no further.
void GtkShellApp::page_message(PageWindow& window, Json message, std::shared_ptr<ReplyChannel> reply) {
    const auto kind = message.find("kind");
    const auto cmd = message.find("cmd");
    if (kind == message.end() || !kind->is_string() || cmd == message.end() || !cmd->is_string()) {
        reply->reject("a request of the page needs a kind and a command name");
        return;
    }
    try {
        if (*kind == "invoke") {
            dispatch_invoke(window, std::move(message), std::move(reply));
        } else if (*kind == "shell") {
            auto args = message.value("args", Json::object());
            run_page_command(*this, window, cmd->get<std::string>(), args, std::move(reply));
        } else {
            reply->reject("unknown request kind " + kind->get<std::string>());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora: a request of the page failed: %s\n", e.what());
    }
}

// The command name is copied before the request is moved into the handler, so it is still
// available for the rejection text. The reply is shared by the request and this method. When there
// is no handler, or the handler returns false, the request is rejected as an unknown command.
void GtkShellApp::dispatch_invoke(PageWindow& window, Json message, std::shared_ptr<ReplyChannel> reply) {
    Invoke request;
    request.command = message.at("cmd").get<std::string>();
    // Moved, not copied: the arguments can be a paste's whole byte array.
    if (auto args = message.find("args"); args != message.end()) {
        request.args = std::move(*args);
    } else {
        request.args = Json::object();
    }
    request.window_label = window.label();
    request.webview_is_window = window.webview_is_window();
    request.reply = reply;
    std::string command = request.command;
    bool handled = setup_.invoke_handler && setup_.invoke_handler(*this, std::move(request));
    if (!handled) reply->reject(command_not_found_text(command));
}

}  // namespace velmora::platform::shell::gtk
