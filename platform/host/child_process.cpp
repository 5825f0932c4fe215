/*
 * Starts child processes with posix_spawn and collects their exit status. spawn_child turns
 * SpawnOptions into spawn attributes and file actions: a terminal or per-stream null, pipe or
 * inherited, descriptors from 3 up closed, an optional working folder and an environment. It
 * returns the pid together with the application's pipe ends. The child must then be reaped by
 * wait_child, by reap_in_background (which spawn_unwaited uses), or after peek_child.
 * run_and_collect drains both output pipes before waiting, and write_all writes a whole buffer
 * with SIGPIPE held off.
 */
#include "platform/host/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

extern char** environ;

namespace velmora::platform::host {

namespace {

// Reads errno at the moment of the call, so it must come straight after the call that failed.
std::error_code last_error() { return {errno, std::system_category()}; }

// A child killed by a signal gets that signal number as `code` with `signaled` set; otherwise
// `code` is the exit status. For example, exit(3) gives code 3, and SIGKILL gives code 9 with
// signaled true.
ExitStatus from_wait_status(int status) {
    ExitStatus s;
    if (WIFSIGNALED(status)) {
        s.signaled = true;
        s.code = WTERMSIG(status);
        s.core_dumped = WCOREDUMP(status);
    } else {
        s.code = WEXITSTATUS(status);
    }
    return s;
}

// Builds "NAME=value" strings: the application's own environment with the extra variables replacing or
// added to it.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [key, value] : extra) replaced = replaced || key == name;
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
    return env;
}

struct PipePair {
    UniqueFd read;
    UniqueFd write;
};

tl::expected<PipePair, std::error_code> make_pipe() {
    int fds[2];
    // Both ends are close-on-exec so that no other child inherits them; the child's end reaches it
    // only through dup2 onto 0–2, and the duplicate does not carry the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(last_error());
    return PipePair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Guards against self-move, which would otherwise close the descriptor and then take -1.
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

// Gives up ownership without closing; the caller becomes responsible for the descriptor.
int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

tl::expected<Child, std::error_code> spawn_child(const SpawnOptions& options) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Destroys both spawn objects on every return path, including an early return when a pipe
    // cannot be made.
    struct Cleanup {
        posix_spawn_file_actions_t* a;
        posix_spawnattr_t* b;
        ~Cleanup() {
            posix_spawn_file_actions_destroy(a);
            posix_spawnattr_destroy(b);
        }
    } cleanup{&actions, &attributes};

    sigset_t empty, every;
    sigemptyset(&empty);
    sigfillset(&every);
    // The child starts with no signals blocked and every signal at its default action, whatever
    // this process blocks or ignores.
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setsigdefault(&attributes, &every);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;

    // The child's ends, kept until the child has started; ours go into the result.
    Child child;
    // Owns the child-side pipe ends, whose numbers the dup2 actions refer to, until posix_spawn
    // has used them.
    std::vector<UniqueFd> child_ends;
    const std::string terminal = options.terminal ? options.terminal->string() : std::string();
    if (options.terminal) {
        // A session leader without a controlling terminal gets the first terminal it opens as one; the
        // session is made before the file actions run.
        flags |= POSIX_SPAWN_SETSID;
        posix_spawn_file_actions_addopen(&actions, 0, terminal.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
    } else {
        const struct {
            Stdio mode;
            int target;
            UniqueFd* ours;
            // True for standard input: the application writes to that pipe and the child reads it.
            // For input Pipe, the child gets the read end as descriptor 0 and child.input keeps
            // the write end.
            bool ours_is_write;
        } streams[] = {{options.input, 0, &child.input, true},
                       {options.output, 1, &child.output, false},
                       {options.error, 2, &child.error, false}};
        for (const auto& s : streams) {
            // Any mode other than Null or Pipe adds no action, so the child keeps this process's
            // descriptor for that stream.
            if (s.mode == Stdio::Null) {
                posix_spawn_file_actions_addopen(&actions, s.target, "/dev/null",
                                                 s.target == 0 ? O_RDONLY : O_WRONLY, 0);
            } else if (s.mode == Stdio::Pipe) {
                auto pipe = make_pipe();
                if (!pipe) return tl::unexpected(pipe.error());
                UniqueFd& theirs = s.ours_is_write ? pipe->read : pipe->write;
                posix_spawn_file_actions_adddup2(&actions, theirs.get(), s.target);
                *s.ours = std::move(s.ours_is_write ? pipe->write : pipe->read);
                child_ends.push_back(std::move(theirs));
            }
        }
    }
    // Close-on-exec covers what the application opens itself; this also covers what a library opened
    // without it, and a descriptor made while another thread was starting a program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const std::string folder = options.working_folder ? options.working_folder->string() : std::string();
    std::error_code not_a_folder;
    // A working folder that is not a searchable directory adds no chdir action, and the child
    // starts in this process's current folder.
    if (options.working_folder && std::filesystem::is_directory(folder, not_a_folder) &&
        ::access(folder.c_str(), X_OK) == 0) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    posix_spawnattr_setflags(&attributes, flags);

    // Passed to posix_spawn, not posix_spawnp, so `program` is used as given without a PATH
    // search; it also becomes argv[0].
    const std::string program = options.program.string();
    std::vector<std::string> args_text;
    args_text.push_back(program);
    args_text.insert(args_text.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& a : args_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text =
        options.environment ? *options.environment : child_environment(options.extra_environment);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0) return tl::unexpected(std::error_code(rc, std::system_category()));
    child.pid = pid;
    return child;
}

tl::expected<void, std::error_code> spawn_unwaited(const SpawnOptions& options) {
    auto child = spawn_child(options);
    if (!child) return tl::unexpected(child.error());
    // Ownership of the pid passes to a background waiter, so the caller gets only success or the
    // spawn error.
    reap_in_background(child->pid);
    return {};
}

// If no thread can be created, the exception is swallowed and the child is not reaped here.
void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] { (void)wait_child(pid); }).detach();
    } catch (const std::system_error&) {
        // Without a thread to spare the child is reaped by nobody; nothing else can be done for it here.
    }
}

tl::expected<std::optional<ExitStatus>, std::error_code> peek_child(pid_t pid) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    // WNOWAIT leaves the child waitable, so a later wait_child still gets its status. `info` is
    // zeroed first so that si_pid reads 0 when the child is still running. EINTR retries the call.
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return tl::unexpected(last_error());
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    ExitStatus s;
    // For a normal exit si_status is the exit code; for a killed or dumped child it is the signal
    // number.
    s.signaled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
    s.core_dumped = info.si_code == CLD_DUMPED;
    s.code = info.si_status;
    return std::optional<ExitStatus>{s};
}

tl::expected<ExitStatus, std::error_code> wait_child(pid_t pid) {
    int status = 0;
    // Retries on EINTR. Any other failure is returned as an error, for example a pid that is not a
    // child or has already been reaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return tl::unexpected(last_error());
    }
    return from_wait_status(status);
}

tl::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // Blocking SIGPIPE on this thread makes a write to a closed pipe fail with EPIPE instead of
    // ending the process. Partial writes loop until every byte is written.
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    // If SIGPIPE was already blocked before this call, any pending signal is left for the caller
    // and is not consumed below.
    const bool was_blocked = sigismember(&previous, SIGPIPE) == 1;

    std::error_code failure;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = last_error();
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (failure.value() == EPIPE && !was_blocked) {
        // The signal is pending on this thread only while it is blocked; take it before unblocking.
        const timespec zero{0, 0};
        // A zero timeout takes the pending SIGPIPE without waiting; the loop retries only on
        // EINTR.
        while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failure) return tl::unexpected(failure);
    return {};
}

// Input is /dev/null and both outputs are piped. Polling both pipes together keeps either one from
// filling and stalling the child. A stream closes on end of file or a read error. A poll failure
// other than EINTR stops reading and goes straight to waiting.
tl::expected<CollectedOutput, std::error_code> run_and_collect(const std::filesystem::path& program,
                                                               const std::vector<std::string>& arguments) {
    SpawnOptions options{.program = program,
                         .arguments = arguments,
                         .extra_environment = {},
                         .input = Stdio::Null,
                         .output = Stdio::Pipe,
                         .error = Stdio::Pipe};
    auto child = spawn_child(options);
    if (!child) return tl::unexpected(child.error());

    CollectedOutput collected;
    pollfd fds[2] = {{child->output.get(), POLLIN, 0}, {child->error.get(), POLLIN, 0}};
    std::string* sinks[2] = {&collected.output, &collected.error};
    int open_streams = 2;
    char buffer[4096];
    while (open_streams > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // An interrupted read skips this stream for now; the next poll reports it again.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fds[i].fd = -1;
                --open_streams;
            } else {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    auto status = wait_child(child->pid);
    if (!status) return tl::unexpected(status.error());
    collected.status = *status;
    return collected;
}

}  // namespace velmora::platform::host
