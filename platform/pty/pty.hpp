// The pseudo-terminal facility: a master/slave pair with a window size, a program spawned on the slave side
// as its own session with the pty as controlling terminal, and on the master side one writer, any number of
// independent readers and resize. The child gives a kill handle (SIGHUP) and can be waited for.
//
// Every handle owns its own file descriptor, so releasing one (the session's writer, say) never closes the
// descriptor another holder (the output pump's reader) still reads from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace velmora::platform::pty {

// A failure of the facility: the operation that failed and the system's error. text() is what callers show
// as the detail of their error texts, e.g. "openpty: No such file or directory (os error 2)".
struct PtyError {
    std::string operation;
    std::error_code code;

    std::string text() const;
};

struct PtySize {
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
    std::uint16_t pixel_width = 0;
    std::uint16_t pixel_height = 0;
};

// A program to start: an absolute path (no search), its arguments (argv[0] is the path itself) and an
// environment that starts as a copy of this process's own.
class CommandBuilder {
public:
    explicit CommandBuilder(std::string program);

    void arg(std::string value);
    // Sets or replaces one entry of the child's environment.
    void env(const std::string& key, const std::string& value);
    // The folder the program starts in; without one it starts in the home folder.
    void cwd(std::string folder);

    const std::string& program() const { return program_; }
    const std::vector<std::string>& args() const { return args_; }
    // Entries as "KEY=value", in the order the application's environment had them, new keys appended.
    const std::vector<std::string>& environment() const { return env_; }
    std::optional<std::string> env_value(const std::string& key) const;
    const std::optional<std::string>& working_folder() const { return cwd_; }

private:
    std::string program_;
    std::vector<std::string> args_;
    std::vector<std::string> env_;
    std::optional<std::string> cwd_;
};

struct ExitStatus {
    bool exited = false;  // true: ended with `code`; false: ended by signal `signal`
    int code = 0;
    int signal = 0;
};

// Sends SIGHUP to the child. Neither waits nor escalates. Once the child has been waited for, the process
// id may already belong to another process, so the handle then fails with ESRCH instead of signalling.
class ChildKiller {
public:
    virtual ~ChildKiller() = default;
    virtual tl::expected<void, std::error_code> kill() = 0;
};

class Child {
public:
    virtual ~Child() = default;
    virtual int pid() const = 0;
    // Blocks until the program has ended and reaps it.
    virtual tl::expected<ExitStatus, PtyError> wait() = 0;
    virtual std::unique_ptr<ChildKiller> clone_killer() = 0;
};

class PtyReader {
public:
    virtual ~PtyReader() = default;
    // Up to buffer.size() bytes; 0 or an error ends the stream (EIO once the slave side is closed everywhere).
    virtual tl::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buffer) = 0;
};

// Writes wait for room while the program does not read its input; stop() ends such a wait from another
// thread, so that whoever writes is never held by a program that has stopped reading.
class PtyWriter {
public:
    virtual ~PtyWriter() = default;
    // Fails with operation_canceled once stop() was called and the bytes had to wait for room.
    virtual tl::expected<void, std::error_code> write_all(std::span<const std::uint8_t> bytes) = 0;
    virtual tl::expected<void, std::error_code> flush() = 0;
    // Ends the write that waits now and every later one that would wait. Safe from any thread.
    virtual void stop() = 0;
};

class MasterPty {
public:
    virtual ~MasterPty() = default;
    virtual tl::expected<void, PtyError> resize(PtySize size) = 0;
    virtual tl::expected<PtySize, PtyError> size() const = 0;
    // The writer can be taken once; a second call fails.
    virtual tl::expected<std::unique_ptr<PtyWriter>, PtyError> take_writer() = 0;
    virtual tl::expected<std::unique_ptr<PtyReader>, PtyError> try_clone_reader() = 0;
};

class SlavePty {
public:
    virtual ~SlavePty() = default;
    // Starts the program as leader of a new session whose controlling terminal is this slave, with its
    // standard streams on it. Fails when the program cannot be started (the exec's own error included).
    virtual tl::expected<std::unique_ptr<Child>, PtyError> spawn_command(const CommandBuilder& command) = 0;
};

struct PtyPair {
    std::unique_ptr<MasterPty> master;
    std::unique_ptr<SlavePty> slave;
};

tl::expected<PtyPair, PtyError> open_pty(PtySize size);

}  // namespace velmora::platform::pty
