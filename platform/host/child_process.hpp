// Child processes as sessions start them: a program with its arguments, extra environment variables and a
// setting per standard stream, or a terminal as its controlling terminal; asking whether a child has ended
// without reaping it, waiting for it; and running a short program to collect its output. Errors are the
// system's error codes.
//
// Every program the application starts goes through spawn_child, which gives it exactly its three standard
// streams: whatever else is open here, close-on-exec or not (a library's descriptor), is closed in the child.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace velmora::platform::host {

// An owned file descriptor, closed when dropped.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

enum class Stdio { Inherit, Null, Pipe };

struct SpawnOptions {
    std::filesystem::path program;        // also the child's first argument
    std::vector<std::string> arguments = {};  // after the program
    std::vector<std::pair<std::string, std::string>> extra_environment = {};  // over the application's own
    Stdio input = Stdio::Inherit;
    Stdio output = Stdio::Inherit;
    Stdio error = Stdio::Inherit;
    // The whole environment as "NAME=value" entries, in place of the application's own and the extra ones.
    std::optional<std::vector<std::string>> environment = std::nullopt;
    // A terminal device: the child leads a session of its own with this terminal as its controlling terminal
    // and as all three standard streams; the three stream settings are then unused.
    std::optional<std::filesystem::path> terminal = std::nullopt;
    // The folder the child starts in when it can be entered; otherwise it starts in this process's folder.
    std::optional<std::filesystem::path> working_folder = std::nullopt;
};

struct Child {
    pid_t pid = -1;
    UniqueFd input;   // write end, when input was Pipe
    UniqueFd output;  // read end, when output was Pipe
    UniqueFd error;   // read end, when error was Pipe
};

// How a child ended.
struct ExitStatus {
    bool signaled = false;
    int code = 0;  // the exit code, or the signal number when signaled
    bool core_dumped = false;

    bool success() const { return !signaled && code == 0; }
};

// Starts the child. The child gets an empty signal mask and the default action for every signal whatever
// this process has set, and no descriptor but its standard streams; pipe ends kept here are close-on-exec.
// A program that cannot be started (the exec's own error included) is an error here.
tl::expected<Child, std::error_code> spawn_child(const SpawnOptions& options);

// Starts a child that nobody waits for (a helper whose result is not read); a thread of its own reaps it.
tl::expected<void, std::error_code> spawn_unwaited(const SpawnOptions& options);

// Hands a started child that nobody else will wait for to a thread of its own that reaps it once it ends,
// so that it does not stay a zombie; returns at once.
void reap_in_background(pid_t pid);

// Whether the child has ended, without reaping it (a later wait_child still gets the status).
tl::expected<std::optional<ExitStatus>, std::error_code> peek_child(pid_t pid);

// Waits for the child to end and reaps it.
tl::expected<ExitStatus, std::error_code> wait_child(pid_t pid);

// Writes all of `bytes`, resuming after short writes and interruptions. A reader that has gone away gives
// EPIPE as an error; the SIGPIPE it raises is swallowed on this thread.
tl::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

struct CollectedOutput {
    ExitStatus status;
    std::string output;
    std::string error;
};

// Runs `program` with input from the null device and waits for it, collecting both output streams.
tl::expected<CollectedOutput, std::error_code> run_and_collect(const std::filesystem::path& program,
                                                               const std::vector<std::string>& arguments);

}  // namespace velmora::platform::host
