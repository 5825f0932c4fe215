// The session log of an RDP client: one file per profile under the data folder's "logs", rotated at each
// launch, framed by a start line and an end line around every line of the client's error output. Also the
// last 200 of those lines in memory, for the report of a client that dies at once, and the waiter that
// writes the end line and takes the profile out of the registry.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/child_process.hpp"

namespace velmora::platform::shell {
class Shell;
}

namespace velmora::sessions::rdp {

// Makes one path component of any text (log names, session folders, bundle names).
std::string sanitize_file_name(std::string_view text);

// <data folder>/logs/<sanitised id>.log; none when there is no data folder.
std::optional<std::filesystem::path> session_log_path(std::string_view profile_id);

// The rotated copy `number` (1 to 5) of `log`: its path text followed by "." and the number.
std::filesystem::path numbered_log_path(const std::filesystem::path& log, int number);

inline constexpr int kRotatedLogs = 5;

// Drops copy 5, shifts copies 1 to 4 up by one and makes `log` copy 1, when `log` exists. Failing steps
// are skipped.
void rotate_session_logs(const std::filesystem::path& log);

// The local time as `date_program` writes it ("2025-03-01 14:05:09 +0100"); else the Unix seconds
// followed by " (Unix-Sekunde)"; else "unbekannt". Never fails.
std::string log_timestamp(const std::filesystem::path& date_program);
// The two fall-backs, for a given moment.
std::string fallback_timestamp(std::chrono::system_clock::time_point now);

// "exit status: 2", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)".
std::string exit_status_text(const platform::host::ExitStatus& status);

// The last lines of one client's error output, oldest first.
struct RecentOutput {
    static constexpr std::size_t kLimit = 200;
    std::mutex mutex;
    std::deque<std::string> lines;
};

inline constexpr std::size_t kOutputBufferSize = 8192;

// Thread body: starts the log (when a path is given), then copies every line of the client's error output
// into it and into `recent`, up to the end of the output. A line that is not valid UTF-8 is kept with each
// invalid sequence replaced by U+FFFD; reading goes on, so the client never writes into a closed pipe.
void rdp_output_pump(std::optional<std::filesystem::path> log_path, std::shared_ptr<RecentOutput> recent,
                     platform::host::UniqueFd error_pipe, std::filesystem::path date_program);

// Thread body: waits for the client, appends the end line to an existing log and removes the profile
// from the registry in every case.
void rdp_session_waiter(platform::shell::Shell& app, std::string profile_id, pid_t client,
                        std::filesystem::path date_program);

}  // namespace velmora::sessions::rdp
