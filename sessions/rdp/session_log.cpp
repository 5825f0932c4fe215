/*
 * Copies an RDP client's error output, line by line, into a per-profile log file and into a
 * bounded in-memory list, and writes the log's end line once the client has exited. The pump
 * thread rotates older logs, truncates the log and writes a start line, then splits the pipe's
 * bytes into lines, mends each to UTF-8 and stores it in both places. The waiter thread blocks on
 * the child and opens the log on its own in append mode to add the exit status or wait error, then
 * removes the profile from the session registry. The waiter finds its file through
 * session_log_path, so it reaches the pump's file only when the pump was given that same path.
 * Time stamps come from running a date program, with Unix seconds as the fall-back.
 */
#include "sessions/rdp/session_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/shell/shell.hpp"
#include "profiles/profile_file.hpp"
#include "profiles/error_text.hpp"
#include "profiles/text_rules.hpp"
#include "profiles/utf8.hpp"
#include "sessions/rdp/char_replace.hpp"
#include "sessions/session_registry.hpp"

namespace velmora::sessions::rdp {

namespace fs = std::filesystem;
using platform::host::UniqueFd;

namespace {

constexpr std::string_view kDateFormat = "+%Y-%m-%d %H:%M:%S %z";

// Signal names by number as the system running us numbers them: a wait status carries the number of the
// host's own signal, so the name has to come from the same numbering (SIGUSR1 is 30 on macOS, 10 on Linux).
#if defined(__APPLE__)
constexpr std::array<std::string_view, 32> kSignalNames{
    "",        "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGEMT",
    "SIGFPE",  "SIGKILL", "SIGBUS",    "SIGSEGV", "SIGSYS",   "SIGPIPE", "SIGALRM", "SIGTERM",
    "SIGURG",  "SIGSTOP", "SIGTSTP",   "SIGCONT", "SIGCHLD",  "SIGTTIN", "SIGTTOU", "SIGIO",
    "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGINFO", "SIGUSR1", "SIGUSR2",
};
#else
constexpr std::array<std::string_view, 32> kSignalNames{
    "",        "SIGHUP",  "SIGINT",  "SIGQUIT", "SIGILL",    "SIGTRAP", "SIGABRT",  "SIGBUS",
    "SIGFPE",  "SIGKILL", "SIGUSR1", "SIGSEGV", "SIGUSR2",   "SIGPIPE", "SIGALRM",  "SIGTERM",
    "SIGSTKFLT", "SIGCHLD", "SIGCONT", "SIGSTOP", "SIGTSTP", "SIGTTIN", "SIGTTOU", "SIGURG",
    "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",   "SIGSYS",
};
#endif

// The reader and the waiter each hold their own opening; both append, so the end line always lands after
// the last line the reader has written, and neither overwrites the other.
UniqueFd open_log(const fs::path& path, bool create_and_truncate) {
    // Only the pump's opening creates and truncates; the waiter's opening has no O_CREAT, so a log
    // that is missing at the end stays missing.
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create_and_truncate ? O_CREAT | O_TRUNC : 0);
    // Mode 0666 is further reduced by the umask; callers check the result before writing, so a
    // failed open only means nothing is logged.
    return UniqueFd(::open(path.c_str(), flags, 0666));
}

void write_ignoring_failure(const UniqueFd& fd, std::string_view text) {
    // Write errors are dropped, so a full disk never stops the pump from reading or the waiter
    // from deregistering.
    if (fd) (void)platform::host::write_all(fd.get(), text);
}

void store_line(const UniqueFd& log, RecentOutput& recent, std::string_view raw) {
    // Valid lines are copied unchanged; otherwise utf8_lossy replaces each invalid sequence, as
    // the test with two bad bytes shows.
    std::string line = profiles::is_valid_utf8(raw) ? std::string(raw) : profiles::utf8_lossy(raw);
    // The file is written before the lock is taken, so slow disk writes never block readers of
    // recent.
    write_ignoring_failure(log, line + "\n");
    std::lock_guard lock(recent.mutex);
    if (recent.lines.size() >= RecentOutput::kLimit) recent.lines.pop_front();
    recent.lines.push_back(std::move(line));
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
    // Slashes, colons and control characters all become '_', so "a/b: c" becomes "a_b_ c" and the
    // result is always a single path component.
    const std::string replaced = replace_characters(
        text, [](char32_t c) { return c == '/' || c == ':' || is_control_character(c); }, '_');
    std::string name(profiles::trim(replaced));
    // Leading dots are removed so the name can be neither "." nor ".." nor hidden; the min guards
    // against npos when every character is a dot, as in "..." which becomes empty.
    name.erase(0, std::min(name.find_first_not_of('.'), name.size()));
    // Removing dots can expose spaces, so the name is trimmed again: ". .x" becomes " .x" and then
    // ".x", since only one pass is made.
    name = std::string(profiles::trim(name));
    return name.empty() ? std::string("Sitzung") : name;
}

std::optional<fs::path> session_log_path(std::string_view profile_id) {
    const auto data = profiles::app_data_dir();
    if (!data) return std::nullopt;
    // Sanitising the id turns "/x" into "_x.log", so the file stays inside the logs folder.
    return *data / "logs" / (sanitize_file_name(profile_id) + ".log");
}

fs::path numbered_log_path(const fs::path& log, int number) {
    // The number is appended to the whole path text rather than replacing the extension, so
    // "abc.log" with 3 becomes "abc.log.3".
    return fs::path(log.native() + "." + std::to_string(number));
}

void rotate_session_logs(const fs::path& log) {
    std::error_code ec;
    // An error while reading the status counts as no log, and then no copy moves.
    if (!fs::exists(fs::status(log, ec))) return;
    fs::remove(numbered_log_path(log, kRotatedLogs), ec);
    // Renames run from the highest number down, so each copy moves into a slot already emptied;
    // copy 1 would otherwise overwrite copy 2 before it moved.
    for (int n = kRotatedLogs - 1; n >= 1; --n) {
        // A missing copy makes its rename fail into ec, and the loop goes on.
        fs::rename(numbered_log_path(log, n), numbered_log_path(log, n + 1), ec);
    }
    fs::rename(log, numbered_log_path(log, 1), ec);
}

std::string fallback_timestamp(std::chrono::system_clock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    // A moment before the epoch has no meaningful second count.
    if (since_epoch.count() < 0) return "unbekannt";
    // duration_cast truncates, so 1500 ms gives "1 (Unix-Sekunde)".
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count()) +
           " (Unix-Sekunde)";
}

std::string log_timestamp(const fs::path& date_program) {
    const auto run = platform::host::run_and_collect(date_program, {std::string(kDateFormat)});
    // A program that fails to start or exits non-zero falls back; blank output, spaces only, falls
    // back after trimming.
    if (run && run->status.success()) {
        const std::string lossy = profiles::utf8_lossy(run->output);
        std::string text(profiles::trim(lossy));
        if (!text.empty()) return text;
    }
    return fallback_timestamp(std::chrono::system_clock::now());
}

std::string exit_status_text(const platform::host::ExitStatus& status) {
    if (!status.signaled) return "exit status: " + std::to_string(status.code);
    std::string text = "signal: " + std::to_string(status.code);
    // The tables name signals 1 to 31 only, so a code such as 34 is printed without a name.
    if (status.code >= 1 && status.code <= 31) {
        text += " (";
        text += kSignalNames[static_cast<std::size_t>(status.code)];
        text += ")";
    }
    if (status.core_dumped) text += " (core dumped)";
    return text;
}

void rdp_output_pump(std::optional<fs::path> log_path, std::shared_ptr<RecentOutput> recent, UniqueFd error_pipe,
                     fs::path date_program) {
    // When there is no path, or the open fails, the log stays closed and lines go only to recent.
    UniqueFd log;
    if (log_path) {
        std::error_code ec;
        // Errors are ignored here; a folder that cannot be created makes the open fail, and
        // logging is skipped.
        fs::create_directories(log_path->parent_path(), ec);
        // Rotation must come before the truncating open, which would otherwise wipe the previous
        // session's log.
        rotate_session_logs(*log_path);
        log = open_log(*log_path, true);
        if (log) write_ignoring_failure(log, "=== Sitzung gestartet: " + log_timestamp(date_program) + " ===\n");
    }

    std::string pending;
    // Lines longer than the buffer build up in pending across several reads, as the
    // 20000-character test line does.
    char buffer[kOutputBufferSize];
    for (;;) {
        const ssize_t n = ::read(error_pipe.get(), buffer, sizeof buffer);
        // Interrupted reads are retried; 0 means every writer has closed the pipe, and any other
        // error also ends the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string_view line(pending.data() + start, end - start);
            // Only the one carriage return right before the newline is stripped: "two\r\r\n" gives
            // "two\r", and a bare "\r" inside a line stays.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            store_line(log, *recent, line);
        }
        // The consumed prefix is erased once per read, leaving only the unfinished last line.
        pending.erase(0, start);
    }
    // A final piece without a newline is stored as it is, any trailing "\r" included.
    if (!pending.empty()) store_line(log, *recent, pending);
}

void rdp_session_waiter(platform::shell::Shell& app, std::string profile_id, pid_t client, fs::path date_program) {
    const auto status = platform::host::wait_child(client);
    if (const auto log_path = session_log_path(profile_id)) {
        if (UniqueFd log = open_log(*log_path, false)) {
            // Success gives ": exit status: 0" and the like; a failed wait gives ", Status
            // unbekannt: " followed by the error's text.
            const std::string outcome = status ? ": " + exit_status_text(*status)
                                               : ", Status unbekannt: " + profiles::IoError(status.error()).text();
            write_ignoring_failure(log, "--- Sitzung beendet " + log_timestamp(date_program) + outcome + " ---\n");
        }
    }
    // This runs on every path, whether or not a log was found or written.
    sessions_remove(sessions_state(app), profile_id);
}

}  // namespace velmora::sessions::rdp
