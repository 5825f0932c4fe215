// The pseudo-terminal facility on openpty, the application's one child start, TIOCSWINSZ, kill and waitpid.
#include <fcntl.h>
#include <pty.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/host/child_process.hpp"
#include "platform/pty/pty.hpp"

extern char** environ;

namespace velmora::platform::pty {

namespace {

namespace host = platform::host;

std::error_code last_error() { return {errno, std::system_category()}; }

PtyError failure(std::string operation, int error = errno) {
    return PtyError{std::move(operation), std::error_code(error, std::system_category())};
}

// A file descriptor owned by exactly one handle.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

tl::expected<Fd, PtyError> duplicate(int fd, const char* operation) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return tl::unexpected(failure(operation));
    return Fd(copy);
}

// A copy of `fd` at 3 or above with close-on-exec set; the original is closed.
tl::expected<Fd, PtyError> above_standard_streams(Fd fd, const char* operation) {
    if (fd.get() > 2) {
        if (::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0) return tl::unexpected(failure(operation));
        return fd;
    }
    int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return tl::unexpected(failure(operation));
    return Fd(copy);
}

winsize to_winsize(PtySize size) {
    winsize ws{};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    ws.ws_xpixel = size.pixel_width;
    ws.ws_ypixel = size.pixel_height;
    return ws;
}

// The master's descriptors share one open file, which the writer makes non-blocking: a read that finds
// nothing waits here for output instead.
class FdReader final : public PtyReader {
public:
    explicit FdReader(Fd fd) : fd_(std::move(fd)) {}
    tl::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buffer) override {
        while (true) {
            ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(last_error());
            pollfd ready{.fd = fd_.get(), .events = POLLIN, .revents = 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return tl::unexpected(last_error());
        }
    }

private:
    Fd fd_;
};

// Writes without blocking and waits for room in poll, beside an event descriptor that stop() raises.
class FdWriter final : public PtyWriter {
public:
    FdWriter(Fd fd, Fd stop) : fd_(std::move(fd)), stop_(std::move(stop)) {}

    tl::expected<void, std::error_code> write_all(std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
            if (n >= 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(n));
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(last_error());
            pollfd ready[2] = {{.fd = fd_.get(), .events = POLLOUT, .revents = 0},
                               {.fd = stop_.get(), .events = POLLIN, .revents = 0}};
            if (::poll(ready, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return tl::unexpected(last_error());
            }
            if (ready[1].revents != 0) return tl::unexpected(std::make_error_code(std::errc::operation_canceled));
        }
        return {};
    }
    // Writes go straight to the descriptor; nothing is held back here.
    tl::expected<void, std::error_code> flush() override { return {}; }

    void stop() override {
        const std::uint64_t one = 1;
        // The counter only ever needs to be above zero; a full counter is just as raised.
        [[maybe_unused]] ssize_t n = ::write(stop_.get(), &one, sizeof one);
    }

private:
    Fd fd_;
    Fd stop_;  // readable once stop() was called
};

class UnixMaster final : public MasterPty {
public:
    explicit UnixMaster(Fd fd) : fd_(std::move(fd)) {}

    tl::expected<void, PtyError> resize(PtySize size) override {
        winsize ws = to_winsize(size);
        if (::ioctl(fd_.get(), TIOCSWINSZ, &ws) != 0) return tl::unexpected(failure("resize"));
        return {};
    }

    tl::expected<PtySize, PtyError> size() const override {
        winsize ws{};
        if (::ioctl(fd_.get(), TIOCGWINSZ, &ws) != 0) return tl::unexpected(failure("size"));
        return PtySize{ws.ws_row, ws.ws_col, ws.ws_xpixel, ws.ws_ypixel};
    }

    tl::expected<std::unique_ptr<PtyWriter>, PtyError> take_writer() override {
        if (writer_taken_) return tl::unexpected(failure("take writer", EBUSY));
        auto fd = duplicate(fd_.get(), "take writer");
        if (!fd) return tl::unexpected(fd.error());
        const int flags = ::fcntl(fd->get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags | O_NONBLOCK) != 0)
            return tl::unexpected(failure("take writer"));
        Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (stop.get() < 0) return tl::unexpected(failure("take writer"));
        writer_taken_ = true;
        return std::make_unique<FdWriter>(std::move(*fd), std::move(stop));
    }

    tl::expected<std::unique_ptr<PtyReader>, PtyError> try_clone_reader() override {
        auto fd = duplicate(fd_.get(), "clone reader");
        if (!fd) return tl::unexpected(fd.error());
        return std::make_unique<FdReader>(std::move(*fd));
    }

private:
    Fd fd_;
    bool writer_taken_ = false;
};

// What the child and its kill handles share: the process id stays usable for signals only until the
// process has been reaped.
struct ProcessState {
    std::mutex mutex;
    pid_t pid;
    bool reaped = false;
};

class UnixKiller final : public ChildKiller {
public:
    explicit UnixKiller(std::shared_ptr<ProcessState> state) : state_(std::move(state)) {}
    tl::expected<void, std::error_code> kill() override {
        std::lock_guard lock(state_->mutex);
        if (state_->reaped) return tl::unexpected(std::error_code(ESRCH, std::system_category()));
        if (::kill(state_->pid, SIGHUP) != 0) return tl::unexpected(last_error());
        return {};
    }

private:
    std::shared_ptr<ProcessState> state_;
};

class UnixChild final : public Child {
public:
    explicit UnixChild(pid_t pid) : state_(std::make_shared<ProcessState>()) { state_->pid = pid; }

    int pid() const override { return state_->pid; }

    tl::expected<ExitStatus, PtyError> wait() override {
        // Wait without reaping first, so that a kill handle never signals a reused process id: the reap
        // itself happens under the lock the handles take.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) != 0) {
            if (errno != EINTR) return tl::unexpected(failure("wait"));
        }
        std::lock_guard lock(state_->mutex);
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(state_->pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (r < 0) return tl::unexpected(failure("wait"));
        state_->reaped = true;
        ExitStatus result;
        if (WIFEXITED(status)) {
            result.exited = true;
            result.code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
        return result;
    }

    std::unique_ptr<ChildKiller> clone_killer() override { return std::make_unique<UnixKiller>(state_); }

private:
    std::shared_ptr<ProcessState> state_;
};

std::string home_folder(const CommandBuilder& command) {
    if (auto home = command.env_value("HOME"); home && !home->empty()) return *home;
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

class UnixSlave final : public SlavePty {
public:
    UnixSlave(Fd fd, std::string device) : fd_(std::move(fd)), device_(std::move(device)) {}

    tl::expected<std::unique_ptr<Child>, PtyError> spawn_command(const CommandBuilder& command) override {
        const std::string folder = command.working_folder().value_or(home_folder(command));
        // The program opens the slave by its name: that open is what makes it the controlling terminal of
        // the program's new session.
        auto started = host::spawn_child(host::SpawnOptions{
            .program = command.program(),
            .arguments = command.args(),
            .extra_environment = {},
            .environment = command.environment(),
            .terminal = device_,
            .working_folder = folder.empty() ? std::nullopt : std::optional<std::filesystem::path>(folder)});
        if (!started) return tl::unexpected(failure("spawn " + command.program(), started.error().value()));
        return std::make_unique<UnixChild>(started->pid);
    }

private:
    Fd fd_;  // the slave side, held until the caller lets the pair go
    std::string device_;
};

}  // namespace

// The system's description with its error number, as the I/O errors elsewhere in the application read.
std::string PtyError::text() const {
    return operation + ": " + code.message() + " (os error " + std::to_string(code.value()) + ")";
}

CommandBuilder::CommandBuilder(std::string program) : program_(std::move(program)) {
    for (char** e = environ; e && *e; ++e) env_.emplace_back(*e);
}

void CommandBuilder::arg(std::string value) { args_.push_back(std::move(value)); }

void CommandBuilder::env(const std::string& key, const std::string& value) {
    std::string entry = key + "=" + value;
    for (auto& e : env_) {
        if (e.size() > key.size() && e.compare(0, key.size(), key) == 0 && e[key.size()] == '=') {
            e = std::move(entry);
            return;
        }
    }
    env_.push_back(std::move(entry));
}

void CommandBuilder::cwd(std::string folder) { cwd_ = std::move(folder); }

std::optional<std::string> CommandBuilder::env_value(const std::string& key) const {
    for (const auto& e : env_) {
        if (e.size() > key.size() && e.compare(0, key.size(), key) == 0 && e[key.size()] == '=')
            return e.substr(key.size() + 1);
    }
    return std::nullopt;
}

tl::expected<PtyPair, PtyError> open_pty(PtySize size) {
    int master = -1;
    int slave = -1;
    winsize ws = to_winsize(size);
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return tl::unexpected(failure("openpty"));
    // Other programs this application starts must not inherit either side.
    auto m = above_standard_streams(Fd(master), "openpty");
    auto s = above_standard_streams(Fd(slave), "openpty");
    if (!m) return tl::unexpected(m.error());
    if (!s) return tl::unexpected(s.error());
    char device[PATH_MAX];
    if (const int error = ::ptsname_r(m->get(), device, sizeof device); error != 0) {
        return tl::unexpected(failure("openpty", error));
    }
    PtyPair pair;
    pair.master = std::make_unique<UnixMaster>(std::move(*m));
    pair.slave = std::make_unique<UnixSlave>(std::move(*s), device);
    return pair;
}

}  // namespace velmora::platform::pty
