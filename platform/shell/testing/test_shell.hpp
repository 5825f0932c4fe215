// A Shell for tests of code that reaches the application handle: it holds the managed state, runs a posted
// task at once on the posting thread, records every event (from any thread) and every window it was asked
// to close, and otherwise does nothing: there are no windows, and every window call succeeds without
// effect. A test that watches something else derives and overrides that one call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/json_text.hpp"
#include "platform/shell/shell.hpp"

namespace velmora::platform::shell::testing {

struct RecordedEvent {
    std::string name;
    std::string payload;  // the JSON text a page would receive
    std::string page;     // the one window it was sent to; empty when it went to every listening page
};

class TestShell : public Shell {
  public:
    ManagedState& state() override { return state_; }

    // Events sent as values are recorded as their compact text, as a real shell would send them.
    tl::expected<void, std::string> emit(const std::string& event, const Json& payload) override {
        return emit_text(event, json_text(payload));
    }
    tl::expected<void, std::string> emit_text(const std::string& event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, std::move(payload_json), {}});
        changed_.notify_all();
        return {};
    }
    tl::expected<void, std::string> emit_text_to(const std::string& page, const std::string& event,
                                                 std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, std::move(payload_json), page});
        changed_.notify_all();
        return {};
    }
    tl::expected<void, std::string> post_to_main(std::function<void()> task) override {
        task();
        return {};
    }

    bool has_window(std::string_view) override { return false; }
    std::vector<std::string> window_labels() override { return {}; }
    tl::expected<void, std::string> show_window(std::string_view) override { return {}; }
    tl::expected<void, std::string> unminimize_window(std::string_view) override { return {}; }
    tl::expected<void, std::string> focus_window(std::string_view) override { return {}; }
    tl::expected<void, std::string> close_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        closed_.emplace_back(label);
        if (!close_error.empty()) return tl::unexpected(close_error);
        return {};
    }
    tl::expected<void, std::string> miniaturize_window(std::string_view) override { return {}; }
    tl::expected<bool, std::string> is_window_miniaturized(std::string_view) override { return false; }
    void hide_application() override {}
    void unhide_application_without_activating() override {}
    void listen_open_urls(std::function<void(const std::string&)>) override {}
    tl::expected<std::optional<std::vector<std::string>>, std::string> launch_urls() override {
        return std::optional<std::vector<std::string>>{};
    }

    // Waits (bounded) until `done` holds for the events so far; false on time-out.
    bool wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(events_); });
    }
    std::vector<RecordedEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> closed_windows() {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    std::string close_error;  // non-empty: close_window fails with it (set before use)

  private:
    ManagedState state_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    std::vector<std::string> closed_;
};

// A test shell that is never destroyed, with `state` managed: code that holds the application handle for
// the life of the process (output pumps, session waiters) may still reach it after its test has ended.
template <typename S = TestShell, typename... State>
S& process_shell(std::shared_ptr<State>... state) {
    // Kept reachable, so that a leak checker sees them as the process's own and not as lost.
    static auto* kept = new std::vector<S*>();
    static std::mutex kept_mutex;
    auto* shell = new S();
    (shell->state().manage(std::move(state)), ...);
    std::lock_guard lock(kept_mutex);
    kept->push_back(shell);
    return *shell;
}

}  // namespace velmora::platform::shell::testing
