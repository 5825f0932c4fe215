// A Shell for the terminal tests: it holds the managed state, records every event and every closed
// window, and can be told to fail closing. Events are recorded from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell/shell.hpp"
#include "sessions/terminal/ssh_sessions.hpp"

namespace velmora::sessions::terminal::testing {

struct Event {
    std::string name;
    std::string payload;  // as the pump wrote it
};

// A shell with the terminal state and nothing behind its windows; the fakes below add what they watch.
// Events sent as values go out as their compact text, as a real shell would send them.
class StubShell : public platform::shell::Shell {
public:
    StubShell() { state_.manage(std::make_shared<SshSessions>()); }

    platform::shell::ManagedState& state() override { return state_; }
    tl::expected<void, std::string> emit(const std::string& event, const platform::shell::Json& payload) override {
        return emit_text(event, payload.dump());
    }
    tl::expected<void, std::string> emit_text(const std::string& event, std::string payload) override = 0;
    tl::expected<void, std::string> post_to_main(std::function<void()> task) override {
        task();
        return {};
    }
    bool has_window(std::string_view) override { return true; }
    std::vector<std::string> window_labels() override { return {}; }
    tl::expected<void, std::string> show_window(std::string_view) override { return {}; }
    tl::expected<void, std::string> unminimize_window(std::string_view) override { return {}; }
    tl::expected<void, std::string> focus_window(std::string_view) override { return {}; }
    tl::expected<void, std::string> close_window(std::string_view) override { return {}; }
    tl::expected<void, std::string> miniaturize_window(std::string_view) override { return {}; }
    tl::expected<bool, std::string> is_window_miniaturized(std::string_view) override { return false; }
    void hide_application() override {}
    void unhide_application_without_activating() override {}
    void listen_open_urls(std::function<void(const std::string&)>) override {}
    tl::expected<std::optional<std::vector<std::string>>, std::string> launch_urls() override {
        return std::optional<std::vector<std::string>>{};
    }

private:
    platform::shell::ManagedState state_;
};

class TestShell final : public StubShell {
public:
    tl::expected<void, std::string> emit_text(const std::string& event, std::string payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, std::move(payload)});
        changed_.notify_all();
        return {};
    }

    // Waits (bounded) until `done` holds for the events so far; false on time-out.
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(events_); });
    }
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    tl::expected<void, std::string> close_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        closed_.emplace_back(label);
        if (!close_error.empty()) return tl::unexpected(close_error);
        return {};
    }
    std::vector<std::string> closed_windows() {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    std::string close_error;  // non-empty: close_window fails with it

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<std::string> closed_;
};

// Output pumps hold the application handle for the life of the process, as they do in the application;
// a test's shell therefore never goes away.
inline TestShell& new_test_shell() {
    static auto* kept = new std::vector<TestShell*>();
    kept->push_back(new TestShell());
    return *kept->back();
}

}  // namespace velmora::sessions::terminal::testing
