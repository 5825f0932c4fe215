/*
 * Runs the program with no GUI at all. Windows are plain records held in creation order, each with
 * settings, visibility and minimised state, and every effect is reported to the registered
 * observers instead of being drawn. Work reaches the main thread through a queue guarded by a
 * mutex. run_loop records the main thread, creates the configured windows, runs the setup step and
 * Ready, and then runs queued tasks until quit drains the queue or the last window closes. The
 * deliver_* entry points post onto that queue. Events pass through EventDelivery, which admits
 * them per listening page, can make other threads wait, and frees room as pages acknowledge
 * sequences. headless_shell_builder checks plug-ins and window labels and wraps the shell in a
 * ShellApp whose run is that loop.
 */
#include "platform/shell/headless_shell.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/fault_guard.hpp"
#include "platform/shell/json_text.hpp"
#include "platform/shell/once_reply.hpp"
#include "platform/shell/page_commands.hpp"

namespace velmora::platform::shell {
namespace {

std::string no_window_text(std::string_view label) {
    return "no window labelled " + std::string(label);
}

}  // namespace

// The page commands of one page in the headless shell. The dialogs answer at once, as the host was told;
// they see the page's arguments as the page sent them.
class HeadlessPageEffects final : public PageEffects {
  public:
    // Holds the label and args by reference only. deliver_page_command builds this object on the
    // stack inside the posted task, so both come from that task's captures and live as long as it
    // does.
    HeadlessPageEffects(HeadlessShell& shell, const std::string& label, const Json& args)
        : shell_(shell), label_(label), args_(args) {}

    const ShellContext& context() const override { return shell_.setup_.context; }
    bool has_plugin(std::string_view name) const override { return shell_.has_plugin(name); }
    const std::string& caller_label() const override { return label_; }

    // The page's bridge keeps the handlers; the shell only needs to know which events to send the page.
    void listen(const std::string& event) override { shell_.delivery_->listen(label_, event); }
    void unlisten(const std::string& event) override { shell_.delivery_->unlisten(label_, event); }
    // A failed emit is dropped, so the page gets no error for it.
    void emit(const std::string& event, std::string payload_json) override {
        (void)shell_.emit_text(event, std::move(payload_json));
    }

    std::vector<std::string> window_labels() override { return shell_.window_labels(); }
    tl::expected<void, std::string> focus_window(std::string_view label) override {
        return shell_.focus_window(label);
    }
    tl::expected<void, std::string> create_window(const WindowSettings& settings) override {
        return shell_.create_window(settings);
    }

    // If this was the last window, run_loop sends the exit events once the current task returns.
    void close_caller() override { (void)shell_.close_window(label_); }
    tl::expected<void, std::string> minimize_caller() override { return shell_.miniaturize_window(label_); }
    tl::expected<void, std::string> hide_caller() override {
        // Returning true makes act report "hide" to the observers.
        return shell_.act(label_, "hide", [](HeadlessShell::Window& window) {
            window.visible = false;
            return true;
        });
    }
    tl::expected<void, std::string> show_caller() override { return shell_.show_window(label_); }
    tl::expected<void, std::string> set_caller_title(const std::string& title) override {
        // An empty action together with false means the new title is only stored and no observer
        // hears of it.
        return shell_.act(label_, "", [&](HeadlessShell::Window& window) {
            window.settings.title = title;
            return false;
        });
    }
    tl::expected<void, std::string> set_caller_size(int width, int height) override {
        return shell_.act(label_, "", [&](HeadlessShell::Window& window) {
            window.settings.width = width;
            window.settings.height = height;
            return false;
        });
    }

    // The answer hook sees the page's original arguments. Anything but a string, including the
    // null used when no hook is set, counts as a cancelled pick.
    void pick_folder(const std::string&, std::function<void(std::optional<std::string>)> done) override {
        Json folder =
            shell_.answer_folder_picker ? shell_.answer_folder_picker(label_, args_) : Json(nullptr);
        done(folder.is_string() ? std::optional(folder.get<std::string>()) : std::nullopt);
    }
    void ask(const DialogText&, std::function<void(bool)> done) override {
        // Only a boolean true counts as yes, so a missing hook or a non-boolean answer means no.
        Json yes = shell_.answer_question ? shell_.answer_question(label_, args_) : Json(false);
        done(yes.is_boolean() && yes.get<bool>());
    }
    void message(const DialogText&, std::function<void()> done) override { done(); }
    void read_primary(std::function<void(PrimaryText)> done) override {
        // There is no primary selection here, so this always fails with the same text.
        done(tl::unexpected(std::string(kNoPrimarySelectionText)));
    }

  private:
    HeadlessShell& shell_;
    const std::string& label_;
    const Json& args_;
};

// The bounds decide how much each page may have waiting before emitters off the main thread must
// wait.
HeadlessShell::HeadlessShell(ShellSetup setup, std::optional<std::vector<std::string>> launch_urls,
                             EventDelivery::Bounds bounds)
    : setup_(std::move(setup)),
      launch_urls_(std::move(launch_urls)),
      delivery_(std::make_shared<EventDelivery>(bounds)) {}

HeadlessShell::~HeadlessShell() = default;

// Observers are called in the order they were added, for every notification.
void HeadlessShell::add_observer(std::shared_ptr<HeadlessObserver> observer) {
    observers_.push_back(std::move(observer));
}

// Posting is refused once the loop has ended. The notify comes after the lock is released, so the
// woken loop does not block on the mutex.
tl::expected<void, std::string> HeadlessShell::post_to_main(std::function<void()> task) {
    {
        std::lock_guard lock(queue_mutex_);
        if (ended_) return tl::unexpected(std::string("the event loop has ended"));
        queue_.push_back(std::move(task));
    }
    queue_cv_.notify_one();
    return {};
}

// Quitting only sets a flag. The loop stops once the queue is empty, so tasks already queued still
// run first.
void HeadlessShell::quit() {
    {
        std::lock_guard lock(queue_mutex_);
        quit_ = true;
    }
    queue_cv_.notify_one();
}

int HeadlessShell::run_loop() {
    // This is recorded before anything else, so on_main_thread already answers correctly during
    // window creation and setup.
    main_thread_ = std::this_thread::get_id();
    {
        std::lock_guard lock(queue_mutex_);
        running_ = true;
    }
    for (const auto& window : setup_.context.windows) {
        if (auto created = create_window(window); !created) {
            std::fprintf(stderr, "headless shell: cannot create window %s: %s\n", window.label.c_str(),
                         created.error().c_str());
            // The first window that cannot be created ends the run with status 1, before setup or
            // Ready and with the earlier windows left in place.
            return 1;
        }
    }
    if (setup_.setup) setup_.setup(*this);
    if (setup_.on_run_event) setup_.on_run_event(*this, RunEvent::Ready);

    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(queue_mutex_);
            queue_cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            // Quitting lets everything already delivered run first, and what that posts in turn.
            if (queue_.empty()) break;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // The task runs outside the lock, so it can post further tasks without deadlock.
        run_or_abort("headless shell", task);
        // The check comes after each task, never before the first. With no configured windows, the
        // loop waits for a first task or a quit, and ends right after that task unless the task
        // created a window.
        if (windows_.empty()) {
            // The last window has closed: the exit that follows is never prevented.
            if (setup_.on_run_event) {
                setup_.on_run_event(*this, RunEvent::ExitRequested);
                setup_.on_run_event(*this, RunEvent::Exit);
            }
            break;
        }
    }
    {
        // From here on post_to_main fails. Tasks still queued when the last window closed are
        // dropped without running.
        std::lock_guard lock(queue_mutex_);
        ended_ = true;
        queue_.clear();
    }
    // Nothing acknowledges any more: an emitter waiting for a page must not wait for ever.
    delivery_->close();
    // Both a quit and the closing of the last window end with status 0.
    return 0;
}

// ------------------------------------------------------------------------------------------------------
// Deliveries from outside.

void HeadlessShell::deliver_invoke(std::string label, bool shares_window, std::string command, Json args,
                                   ReplyFn reply) {
    // The label, command and args are moved into the task; the reply is copied so it can still be
    // called if posting fails.
    auto posted = post_to_main([this, label = std::move(label), shares_window, command = std::move(command),
                                args = std::move(args), reply]() mutable {
        run_invoke(std::move(label), shares_window, std::move(command), std::move(args), std::move(reply));
    });
    // Once the loop has ended the caller still gets an answer, a failure that carries the posting
    // error text.
    if (!posted && reply) reply(false, Json(posted.error()));
}

// The reply is wrapped in a OnceReply shared with the handler. Args that are not an object reach
// the handler as an empty object.
void HeadlessShell::run_invoke(std::string label, bool shares_window, std::string command, Json args,
                               ReplyFn reply) {
    auto channel = std::make_shared<OnceReply>(std::move(reply));
    Invoke request;
    request.command = command;
    request.args = args.is_object() ? std::move(args) : Json::object();
    request.window_label = std::move(label);
    request.webview_is_window = !shares_window;
    request.reply = channel;
    // A missing handler, or one that returns false, gets the command-not-found rejection, given
    // through the same reply channel.
    bool handled = setup_.invoke_handler && setup_.invoke_handler(*this, std::move(request));
    if (!handled) channel->reject(command_not_found_text(command));
}

void HeadlessShell::deliver_page_command(std::string label, std::string command, Json args, ReplyFn reply) {
    auto posted = post_to_main(
        [this, label = std::move(label), command = std::move(command), args = std::move(args), reply] {
            // The effects borrow label and args from this lambda's captures, which outlive the
            // command run here.
            HeadlessPageEffects effects(*this, label, args);
            shell::run_page_command(effects, command, args, std::make_shared<OnceReply>(reply));
        });
    if (!posted && reply) reply(false, Json(posted.error()));
}

// Acknowledging a sequence frees room for that page, which can release an emitter waiting off the
// main thread.
void HeadlessShell::deliver_event_taken(const std::string& label, std::uint64_t sequence) {
    delivery_->acknowledge(label, sequence);
}

// Drops what EventDelivery keeps for the page, so no emitter waits on a page that is gone.
void HeadlessShell::deliver_page_gone(const std::string& label) {
    delivery_->forget(label);
}

// Without the deep-link plug-in no listener is ever set, and the payload is dropped when the task
// runs.
void HeadlessShell::deliver_open_urls(std::string payload) {
    (void)post_to_main([this, payload = std::move(payload)] {
        if (open_url_listener_) open_url_listener_(payload);
    });
}

void HeadlessShell::deliver_reopen() {
    (void)post_to_main([this] {
        if (setup_.on_run_event) setup_.on_run_event(*this, RunEvent::Reopen);
    });
}

void HeadlessShell::deliver_close_window(std::string label) {
    (void)post_to_main([this, label = std::move(label)] { (void)close_window(label); });
}

void HeadlessShell::deliver_set_miniaturisable(std::string label, bool miniaturisable) {
    (void)post_to_main([this, label = std::move(label), miniaturisable] {
        // An unknown label is ignored without error.
        if (Window* window = find(label)) window->miniaturisable = miniaturisable;
    });
}

// ------------------------------------------------------------------------------------------------------
// Shell.

tl::expected<void, std::string> HeadlessShell::emit(const std::string& event, const Json& payload) {
    return emit_text(event, json_text(payload));
}

tl::expected<void, std::string> HeadlessShell::emit_text(const std::string& event, std::string payload_json) {
    // The main thread passes on what the pages have taken in, so it is never the one to wait.
    auto deliveries = delivery_->admit(event, payload_json.size(), !on_main_thread());
    return post_deliveries(event, std::move(payload_json), std::move(deliveries));
}

tl::expected<void, std::string> HeadlessShell::emit_text_to(const std::string& page, const std::string& event,
                                                            std::string payload_json) {
    // admit_to gives nothing when the page does not listen for the event. The text is still posted
    // and observers still see it through on_event_text, just with no page delivery.
    std::vector<EventDelivery::Delivery> deliveries;
    if (auto delivery = delivery_->admit_to(page, event, payload_json.size(), !on_main_thread()))
        deliveries.push_back(std::move(*delivery));
    return post_deliveries(event, std::move(payload_json), std::move(deliveries));
}

tl::expected<void, std::string> HeadlessShell::post_deliveries(
    const std::string& event, std::string payload_json, std::vector<EventDelivery::Delivery> deliveries) {
    // On the main thread the event is handed over at once, with no queueing.
    if (on_main_thread()) {
        deliver_event(event, payload_json, deliveries);
        return {};
    }
    // Events from other threads keep their order: each goes through the main thread's queue, once every
    // page it goes to has room for it.
    auto posted = post_to_main([this, event, payload_json = std::move(payload_json), deliveries] {
        deliver_event(event, payload_json, deliveries);
    });
    // If the loop has ended, every delivery already admitted is acknowledged here, so the room it
    // took is released and later emitters do not wait on it.
    if (!posted) {
        for (const auto& delivery : deliveries) delivery_->acknowledge(delivery.page, delivery.sequence);
    }
    return posted;
}

void HeadlessShell::deliver_event(const std::string& event, const std::string& payload_json,
                                  const std::vector<EventDelivery::Delivery>& deliveries) {
    // Every observer sees each event text once, even when no page listens for it.
    for (const auto& observer : observers_) observer->on_event_text(event, payload_json);
    for (const auto& delivery : deliveries) {
        // A delivery whose window closed after admission is acknowledged on the spot, because
        // nothing else will take it.
        if (!find(delivery.page)) {
            delivery_->acknowledge(delivery.page, delivery.sequence);
            continue;
        }
        for (const auto& observer : observers_) {
            observer->on_page_event(delivery.page, delivery.sequence, event, payload_json);
        }
    }
}

// Linear search by label; labels are unique because create_window refuses duplicates.
HeadlessShell::Window* HeadlessShell::find(std::string_view label) {
    for (auto& window : windows_) {
        if (window.settings.label == label) return &window;
    }
    return nullptr;
}

template <typename Change>
tl::expected<void, std::string> HeadlessShell::act(std::string_view label, std::string_view action, Change change) {
    Window* window = find(label);
    if (!window) return tl::unexpected(no_window_text(label));
    if (change(*window) && !action.empty()) notify_action(action, label);
    return {};
}

void HeadlessShell::notify_action(std::string_view action, std::string_view label) {
    for (const auto& observer : observers_) observer->on_shell_action(action, label);
}

// Empty labels and labels already in use are refused. Observers are told only after the window is
// stored.
tl::expected<void, std::string> HeadlessShell::create_window(WindowSettings settings) {
    if (settings.label.empty()) return tl::unexpected(std::string("a window needs a label"));
    if (find(settings.label)) {
        return tl::unexpected("a window labelled " + settings.label + " already exists");
    }
    windows_.push_back(Window{settings});
    for (const auto& observer : observers_) observer->on_window_created(windows_.back().settings);
    return {};
}

void HeadlessShell::remove_window(std::string_view label) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (it->settings.label == label) {
            // The label is copied before the erase, because the label passed in may view the
            // string being erased.
            std::string removed = it->settings.label;
            windows_.erase(it);
            // Pending deliveries to the page are forgotten before observers hear of the close.
            delivery_->forget(removed);
            notify_action("close", removed);
            for (const auto& observer : observers_) observer->on_window_closed(removed);
            return;
        }
    }
}

bool HeadlessShell::has_window(std::string_view label) { return find(label) != nullptr; }

std::vector<std::string> HeadlessShell::window_labels() {
    std::vector<std::string> labels;
    for (const auto& window : windows_) labels.push_back(window.settings.label);
    return labels;
}

tl::expected<void, std::string> HeadlessShell::show_window(std::string_view label) {
    return act(label, "show", [](Window& window) {
        window.visible = true;
        return true;
    });
}

tl::expected<void, std::string> HeadlessShell::unminimize_window(std::string_view label) {
    return act(label, "unminimize", [](Window& window) {
        window.minimized = false;
        return true;
    });
}

tl::expected<void, std::string> HeadlessShell::focus_window(std::string_view label) {
    return act(label, "focus", [](Window&) { return true; });
}

// An unknown label is an error here, whereas remove_window on its own silently does nothing.
tl::expected<void, std::string> HeadlessShell::close_window(std::string_view label) {
    if (!find(label)) return tl::unexpected(no_window_text(label));
    remove_window(label);
    return {};
}

tl::expected<void, std::string> HeadlessShell::miniaturize_window(std::string_view label) {
    // A window that cannot be miniaturised ignores the request, as a native one does.
    return act(label, "minimize", [](Window& window) {
        if (!window.miniaturisable) return false;
        window.minimized = true;
        return true;
    });
}

tl::expected<bool, std::string> HeadlessShell::is_window_miniaturized(std::string_view label) {
    Window* window = find(label);
    if (!window) return tl::unexpected(no_window_text(label));
    return window->minimized;
}

// Every window is reported, even one that was already hidden, and nothing records which windows
// were hidden.
void HeadlessShell::hide_application() {
    for (auto& window : windows_) {
        window.visible = false;
        notify_action("hide", window.settings.label);
    }
}

// Every window is shown, including those hidden one at a time with hide_caller.
void HeadlessShell::unhide_application_without_activating() {
    for (auto& window : windows_) {
        window.visible = true;
        notify_action("unhide", window.settings.label);
    }
}

// Plug-in names must match exactly.
bool HeadlessShell::has_plugin(std::string_view name) const {
    return std::find(setup_.plugins.begin(), setup_.plugins.end(), name) != setup_.plugins.end();
}

// Without the deep-link plug-in the listener is discarded and open-URL payloads go nowhere.
void HeadlessShell::listen_open_urls(std::function<void(const std::string& payload)> listener) {
    if (has_plugin("deep-link")) open_url_listener_ = std::move(listener);
}

tl::expected<std::optional<std::vector<std::string>>, std::string> HeadlessShell::launch_urls() {
    if (!has_plugin("deep-link")) {
        return tl::unexpected(std::string("the deep-link plug-in is not registered"));
    }
    // An empty launch list is reported the same way as none: {} becomes an empty optional, while
    // {"a"} is returned as it is.
    if (launch_urls_ && launch_urls_->empty()) return std::optional<std::vector<std::string>>{};
    return launch_urls_;
}

// ------------------------------------------------------------------------------------------------------

namespace {

// Owns the shell; running the app runs the shell's loop on the calling thread.
class HeadlessApp final : public ShellApp {
public:
    explicit HeadlessApp(std::unique_ptr<HeadlessShell> shell) : shell_(std::move(shell)) {}
    int run() override { return shell_->run_loop(); }

private:
    std::unique_ptr<HeadlessShell> shell_;
};

}  // namespace

// The launch URLs are copied into each shell built, so the builder can be called more than once.
ShellBuilder headless_shell_builder(std::function<void(HeadlessShell&)> on_built,
                                    std::optional<std::vector<std::string>> launch_urls) {
    return [on_built = std::move(on_built), launch_urls = std::move(launch_urls)](
               ShellSetup setup) -> tl::expected<std::unique_ptr<ShellApp>, std::string> {
        for (const auto& plugin : setup.plugins) {
            // Only "dialog" and "deep-link" exist here; the first other name fails the build.
            if (plugin != "dialog" && plugin != "deep-link") return tl::unexpected("unknown plug-in " + plugin);
        }
        for (const auto& window : setup.context.windows) {
            if (window.label.empty()) return tl::unexpected(std::string("a configured window has no label"));
        }
        auto shell = std::make_unique<HeadlessShell>(std::move(setup), launch_urls);
        // on_built gets the shell before it runs, which is the moment to add observers and answer
        // hooks.
        if (on_built) on_built(*shell);
        return std::make_unique<HeadlessApp>(std::move(shell));
    };
}

}  // namespace velmora::platform::shell
