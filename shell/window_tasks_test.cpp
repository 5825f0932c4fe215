// The posted window tasks and the run-event callback against a shell whose window operations can be made
// to fail, so that "each failure ignored, the next step still runs" can be seen.
#include <gtest/gtest.h>

#include <set>

#include "platform/shell/testing/test_shell.hpp"
#include "shell/app_run.hpp"
#include "shell/window_commands.hpp"

namespace velmora::shell {
namespace {

// A TestShell that logs each window call as text and fails on demand. An operation fails when its
// name is in `failing` or when its label names no window in `windows`. Posted tasks are queued
// rather than run.
class RecordingShell final : public platform::shell::testing::TestShell {
public:
    std::vector<std::string> calls;
    std::set<std::string> windows = {"main"};
    std::set<std::string> failing;  // operations that fail
    // When set, is_window_miniaturized answers false.
    bool stays_unminiaturised = false;
    // When set, is_window_miniaturized returns an error instead of an answer.
    bool query_fails = false;
    // Tasks given to post_to_main wait here until run_posted.
    std::vector<std::function<void()>> posted;

    tl::expected<void, std::string> emit(const std::string& event, const Json&) override {
        return record("emit " + event);
    }
    tl::expected<void, std::string> post_to_main(std::function<void()> task) override {
        posted.push_back(std::move(task));
        return {};
    }
    bool has_window(std::string_view label) override { return windows.count(std::string(label)) != 0; }
    std::vector<std::string> window_labels() override { return {windows.begin(), windows.end()}; }
    tl::expected<void, std::string> show_window(std::string_view l) override { return record("show", l); }
    tl::expected<void, std::string> unminimize_window(std::string_view l) override { return record("unminimize", l); }
    tl::expected<void, std::string> focus_window(std::string_view l) override { return record("focus", l); }
    tl::expected<void, std::string> close_window(std::string_view l) override { return record("close", l); }
    tl::expected<void, std::string> miniaturize_window(std::string_view l) override { return record("minimize", l); }
    tl::expected<bool, std::string> is_window_miniaturized(std::string_view l) override {
        calls.push_back("is-minimized " + std::string(l));
        if (query_fails) return tl::unexpected(std::string("no answer"));
        return !stays_unminiaturised;
    }
    void hide_application() override { calls.push_back("hide"); }
    void unhide_application_without_activating() override { calls.push_back("unhide"); }
    tl::expected<std::optional<std::vector<std::string>>, std::string> launch_urls() override {
        return std::nullopt;
    }

    // The queue is moved out first, so a task that posts again lands in a fresh queue and is not
    // run in this pass.
    void run_posted() {
        auto tasks = std::move(posted);
        posted.clear();
        for (auto& task : tasks) task();
    }

private:
    // Logs "op label", or just "op", before choosing the result, so a failing call still appears
    // in `calls`.
    tl::expected<void, std::string> record(const std::string& op, std::string_view label = {}) {
        std::string call = label.empty() ? op : op + " " + std::string(label);
        calls.push_back(call);
        if (failing.count(op) || (!label.empty() && !windows.count(std::string(label)))) {
            return tl::unexpected(op + " failed");
        }
        return {};
    }
};

using Calls = std::vector<std::string>;

TEST(RevealMainWindowTask, RunsEveryStepInOrderWhateverFails) {
    // Three failure sets are tried: none, all three window steps, and only show. The recorded
    // sequence must match in every case.
    for (const auto& failing : std::vector<std::set<std::string>>{{}, {"unminimize", "show", "focus"}, {"show"}}) {
        RecordingShell app;
        app.failing = failing;
        reveal_main_window_task(app, "main");
        EXPECT_EQ(app.calls, (Calls{"unhide", "unminimize main", "show main", "focus main"}));
    }
}

TEST(OnRunEvent, OnlyTheReopenEventWithAMainWindowPostsTheTask) {
    // None of these events posts a task or touches a window.
    for (auto event : {RunEvent::Ready, RunEvent::ExitRequested, RunEvent::Exit, RunEvent::Other}) {
        RecordingShell app;
        on_run_event(app, event);
        EXPECT_TRUE(app.posted.empty());
        EXPECT_TRUE(app.calls.empty());
    }
    RecordingShell without_main;
    // Without a "main" window, Reopen posts nothing.
    without_main.windows = {"vnc-a"};
    on_run_event(without_main, RunEvent::Reopen);
    EXPECT_TRUE(without_main.posted.empty());

    RecordingShell app;
    on_run_event(app, RunEvent::Reopen);
    // Posted, not done in place.
    EXPECT_TRUE(app.calls.empty());
    ASSERT_EQ(app.posted.size(), 1u);
    // Running the queued task gives the same four steps that reveal_main_window_task makes when
    // called directly.
    app.run_posted();
    EXPECT_EQ(app.calls, (Calls{"unhide", "unminimize main", "show main", "focus main"}));
}

TEST(MinimizeWindowTask, HidesTheApplicationOnlyWhenTheWindowStaysUnminiaturised) {
    struct Case {
        const char* name;
        const char* window;
        bool stays;
        bool query_fails;
        Calls calls;
    } cases[] = {
        {"miniaturised", "main", false, false, {"minimize main", "is-minimized main"}},
        {"stays", "main", true, false, {"minimize main", "is-minimized main", "hide"}},
        {"no answer counts as not miniaturised", "main", false, true, {"minimize main", "is-minimized main", "hide"}},
        {"no native window", "ghost", true, false, {"minimize ghost"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingShell app;
        app.stays_unminiaturised = c.stays;
        app.query_fails = c.query_fails;
        // In the "ghost" case the miniaturise call fails because no such window exists, so the
        // task returns before asking or hiding. A query error counts as not miniaturised and leads
        // to a hide.
        minimize_window_task(app, c.window);
        EXPECT_EQ(app.calls, c.calls);
    }
}

TEST(MinimizeTerminalWindowTask, NeverAsksAndNeverHides) {
    RecordingShell app;
    app.stays_unminiaturised = true;
    // stays_unminiaturised is set, yet neither call is followed by a query or a hide.
    minimize_terminal_window_task(app, "ssh-a");
    minimize_terminal_window_task(app, "main");
    EXPECT_EQ(app.calls, (Calls{"minimize ssh-a", "minimize main"}));
}

}  // namespace
}  // namespace velmora::shell
