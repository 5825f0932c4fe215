/*
 * Tests the session-log helpers with table-driven cases, then runs the pump over a real pipe and
 * the waiter over real child processes. Tests that need session_log_path point HOME at a temporary
 * folder and restore it afterwards. The pump helper feeds bytes from a writer thread that closes
 * its end, so the pump reaches end of output and returns. Logs are compared whole after
 * mask_stamps replaces each date stamp with "<T>", and /bin/date is the date program throughout.
 */
#include "sessions/rdp/session_log.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>


#include "sessions/rdp/testing/rdp_test_support.hpp"

namespace velmora::sessions::rdp {
namespace {

namespace fs = std::filesystem;
using platform::host::ExitStatus;
using platform::host::UniqueFd;
using testing::read_file;
using testing::registered;
using testing::registry;
using testing::TempDir;
using testing::write_file;

const fs::path kDate = "/bin/date";

// Each pair is an input and its expected name: separators and control characters, leading dots,
// trimming, the default for empty results, and characters such as backslash, ampersand and angle
// brackets that pass through unchanged.
TEST(SanitizeFileName, Cases) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"abc", "abc"},       {"/x", "_x"},         {":x", "_x"},           {"..hidden", "hidden"},
        {"...", "Sitzung"},   {" a b ", "a b"},     {"a\nb", "a_b"},        {"", "Sitzung"},
        {". .x", ".x"},       {"a\\b.c", "a\\b.c"}, {"x\xc2\x85y", "x_y"},  {"R&D <Test>", "R&D <Test>"},
        {"a/b: c", "a_b_ c"}, {"\x7f", "_"},        {"\xc2\xa0.x\xc2\xa0", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(sanitize_file_name(c.in), c.out);
    }
}

TEST(SessionLogPath, UnderTheDataFolder) {
    TempDir home;
    const char* old = std::getenv("HOME");
    // When HOME was unset, saved is empty, and restoring sets HOME to an empty value rather than
    // unsetting it.
    const std::string saved = old ? old : "";
    ::setenv("HOME", home.path().c_str(), 1);
    // The expected path assumes app_data_dir resolves to Library/Application Support/Velmora under
    // HOME; EXPECT does not abort, so HOME is restored even when this fails.
    EXPECT_EQ(session_log_path("/x"), home.path() / "Library/Application Support/Velmora/logs/_x.log");
    ::setenv("HOME", saved.c_str(), 1);
    EXPECT_EQ(numbered_log_path("/l/abc.log", 3), fs::path("/l/abc.log.3"));
}

TEST(RotateSessionLogs, ShiftsUpAndDropsTheOldest) {
    TempDir tmp;
    const fs::path log = tmp.path() / "abc.log";
    write_file(log, "now");
    // The current log plus all five copies exist, so the oldest copy must be dropped.
    for (int n = 1; n <= 5; ++n) write_file(numbered_log_path(log, n), "old" + std::to_string(n));
    rotate_session_logs(log);
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(read_file(numbered_log_path(log, 1)), "now");
    // After one rotation, copy n holds what copy n-1 held, and old5 is gone.
    for (int n = 2; n <= 5; ++n) EXPECT_EQ(read_file(numbered_log_path(log, n)), "old" + std::to_string(n - 1));
}

TEST(RotateSessionLogs, NothingMovesWithoutALog) {
    TempDir tmp;
    const fs::path log = tmp.path() / "abc.log";
    // Only copy 3 exists and there is no current log.
    write_file(numbered_log_path(log, 3), "three");
    rotate_session_logs(log);
    EXPECT_EQ(read_file(numbered_log_path(log, 3)), "three");
    // A copy 4 would mean copy 3 had been shifted.
    EXPECT_FALSE(fs::exists(numbered_log_path(log, 4)));
}

TEST(ExitStatusText, CodesAndSignals) {
    const struct {
        // Each case is built as signaled, code, core_dumped.
        ExitStatus status;
        std::string text;
    } cases[] = {
        {{false, 0, false}, "exit status: 0"},
        {{false, 147, false}, "exit status: 147"},
        {{true, 9, false}, "signal: 9 (SIGKILL)"},
        {{true, 15, false}, "signal: 15 (SIGTERM)"},
        // The names follow this system's numbering, the one the wait status is in.
        {{true, SIGUSR1, false}, "signal: " + std::to_string(SIGUSR1) + " (SIGUSR1)"},
        {{true, SIGUSR2, false}, "signal: " + std::to_string(SIGUSR2) + " (SIGUSR2)"},
        {{true, SIGBUS, false}, "signal: " + std::to_string(SIGBUS) + " (SIGBUS)"},
        {{true, SIGSYS, false}, "signal: " + std::to_string(SIGSYS) + " (SIGSYS)"},
        {{true, SIGCHLD, false}, "signal: " + std::to_string(SIGCHLD) + " (SIGCHLD)"},
        {{true, 6, true}, "signal: 6 (SIGABRT) (core dumped)"},
        {{true, 34, false}, "signal: 34"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(exit_status_text(c.status), c.text);
    }
}

TEST(LogTimestamp, DateOutputOrFallBacks) {
    // The real date program's output must have the exact stamp shape.
    EXPECT_TRUE(testing::is_date_stamp(log_timestamp(kDate))) << log_timestamp(kDate);
    TempDir tmp;
    const fs::path blank = tmp.path() / "blank-date";
    // This script succeeds but prints only spaces and a newline, which trim to nothing.
    write_file(blank, "#!/bin/sh\nprintf '  \\n'\n");
    // owner_all makes the script executable.
    fs::permissions(blank, fs::perms::owner_all);
    // Three ways to fall back: a program that does not exist, a non-zero exit, and blank output.
    for (const fs::path& program : {fs::path("/nonexistent/date"), fs::path("/bin/false"), blank}) {
        SCOPED_TRACE(program);
        const auto before = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch()).count();
        const std::string stamp = log_timestamp(program);
        const auto after = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch()).count();
        // The second can tick during the call, so either bracketing second is accepted.
        EXPECT_TRUE(stamp == std::to_string(before) + " (Unix-Sekunde)" || stamp == std::to_string(after) + " (Unix-Sekunde)")
            << stamp;
    }
    // One second before the epoch is negative, so the result is "unbekannt".
    EXPECT_EQ(fallback_timestamp(std::chrono::system_clock::time_point(std::chrono::seconds(-1))), "unbekannt");
    EXPECT_EQ(fallback_timestamp(std::chrono::system_clock::time_point(std::chrono::milliseconds(1500))),
              "1 (Unix-Sekunde)");
}

// Runs the reader over `bytes` as the client's whole error output.
std::shared_ptr<RecentOutput> pump(const std::optional<fs::path>& log, const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    UniqueFd read_end(fds[0]);
    // The writer runs on its own thread, so its write can block on a full pipe while the pump
    // drains it on this one.
    std::thread writer([fd = fds[1], bytes] {
        (void)platform::host::write_all(fd, bytes);
        ::close(fd);
    });
    auto recent = std::make_shared<RecentOutput>();
    // Returns only once the writer has closed its end.
    rdp_output_pump(log, recent, std::move(read_end), kDate);
    writer.join();
    return recent;
}

std::vector<std::string> lines_of(const RecentOutput& recent) { return {recent.lines.begin(), recent.lines.end()}; }

TEST(RdpOutputPump, KeepsTheLast200LinesAndLogsThemAll) {
    TempDir tmp;
    const fs::path log = tmp.path() / "logs" / "abc.log";
    std::string out;
    // 250 lines, so the first 50 must be dropped from recent but still reach the log.
    for (int i = 1; i <= 250; ++i) out += "line " + std::to_string(i) + "\n";
    auto recent = pump(log, out);
    ASSERT_EQ(recent->lines.size(), 200u);
    EXPECT_EQ(recent->lines.front(), "line 51");
    EXPECT_EQ(recent->lines.back(), "line 250");
    const std::string text = read_file(log);
    EXPECT_EQ(testing::mask_stamps(text), "=== Sitzung gestartet: <T> ===\n" + out);
}

TEST(RdpOutputPump, LineEndsAndLongLines) {
    const std::string longline(20000, 'x');
    // Mixes CRLF, a bare CR, CR before CRLF, an empty CRLF line, a line far longer than the
    // buffer, and a final CR with no newline.
    auto recent = pump(std::nullopt, "crlf\r\ncr\rmid\ntwo\r\r\n\r\n" + longline + "\nlast\r");
    EXPECT_EQ(lines_of(*recent),
              (std::vector<std::string>{"crlf", "cr\rmid", "two\r", "", longline, "last\r"}));
}

TEST(RdpOutputPump, InvalidUtf8IsMendedAndReadingGoesOn) {
    TempDir tmp;
    const fs::path log = tmp.path() / "abc.log";
    // The two bytes after "bad " are not valid UTF-8; the line after them must still be read.
    auto recent = pump(log, "before\nbad \xff\xfe end\nafter\n");
    EXPECT_EQ(lines_of(*recent), (std::vector<std::string>{"before", "bad \xef\xbf\xbd\xef\xbf\xbd end", "after"}));
    const std::string text = read_file(log);
    // ends_with is used because the log begins with the start line.
    EXPECT_TRUE(text.ends_with("before\nbad \xef\xbf\xbd\xef\xbf\xbd end\nafter\n")) << text;
}

TEST(RdpOutputPump, StartsANewLogAfterRotating) {
    TempDir tmp;
    const fs::path log = tmp.path() / "abc.log";
    write_file(log, "previous session\n");
    pump(log, "new\n");
    EXPECT_EQ(read_file(numbered_log_path(log, 1)), "previous session\n");
    // The new log begins with a fresh start line, then the new output.
    EXPECT_TRUE(read_file(log).ends_with(" ===\nnew\n"));
}

class SessionWaiter : public ::testing::Test {
protected:
    TempDir home;
    // Member initialisers run before SetUp, so saved_home captures HOME before it is changed.
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // The shell lives for the whole process, since waiters can outlive a test's objects.
    testing::TestShell& app = testing::new_sessions_shell();

    void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }
    void TearDown() override { ::setenv("HOME", saved_home.c_str(), 1); }

    // Runs the waiter to its end for `client`, registered under `id`.
    void wait_for(const std::string& id, pid_t client) {
        // The pid is registered first, so the waiter's removal can be seen afterwards.
        sessions_set_pid(registry(app), id, static_cast<std::uint32_t>(client));
        rdp_session_waiter(app, id, client, kDate);
        EXPECT_FALSE(registered(app, id));
    }
};

TEST_F(SessionWaiter, AppendsTheEndLineAndLeavesTheRegistry) {
    const fs::path log = *session_log_path("w1");
    write_file(log, "=== start ===\n");
    // /bin/true exits with status 0.
    auto zero = platform::host::spawn_child({.program = "/bin/true"});
    ASSERT_TRUE(zero);
    wait_for("w1", zero->pid);
    EXPECT_EQ(testing::mask_stamps(read_file(log)), "=== start ===\n--- Sitzung beendet <T>: exit status: 0 ---\n");

    auto killed = platform::host::spawn_child({.program = "/bin/sleep", .arguments = {"30"}});
    ASSERT_TRUE(killed);
    ::kill(killed->pid, SIGTERM);
    wait_for("w1", killed->pid);
    EXPECT_TRUE(read_file(log).ends_with(": signal: 15 (SIGTERM) ---\n")) << read_file(log);
}

TEST_F(SessionWaiter, FailedWaitAndMissingLog) {
    const fs::path log = *session_log_path("w2");
    // The log exists but is empty, so the end line must be its only line.
    write_file(log, "");
    // The parent is not this process's child, so wait_child fails and the error's text goes into
    // the end line.
    wait_for("w2", ::getppid());  // not our child: the wait fails
    EXPECT_EQ(testing::mask_stamps(read_file(log)),
              "--- Sitzung beendet <T>, Status unbekannt: No child processes (os error 10) ---\n");

    auto child = platform::host::spawn_child({.program = "/bin/true"});
    ASSERT_TRUE(child);
    // No log exists for "w3", and the waiter must not create one.
    wait_for("w3", child->pid);
    EXPECT_FALSE(fs::exists(*session_log_path("w3")));
}

}  // namespace
}  // namespace velmora::sessions::rdp
