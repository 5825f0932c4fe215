// The way of a session's input into its pseudo-terminal. A program that is slow to read (or reads nothing)
// makes writes wait for room; they wait here, on a thread of the session's own, never in the command that
// handed them over. Writes go out whole and in the order they were handed over, each answered once its
// bytes are written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "platform/pty/pty.hpp"

namespace velmora::sessions::terminal {

using Outcome = tl::expected<void, std::string>;
// A write's bytes in the form the page sent them: a byte array's values, or a text's UTF-8. Each is kept
// as it came, so that neither is copied again on its way into the pseudo-terminal.
using InputBytes = std::variant<std::vector<std::uint8_t>, std::string>;
// Gets a write's outcome, once: on the input's thread when the write was made, on the handing thread when
// the session's input had already gone.
using WriteDone = std::function<void(const Outcome&)>;

class TerminalInput {
  public:
    // Starts the input's thread; fails with the system's error when no thread can be started.
    static tl::expected<std::unique_ptr<TerminalInput>, std::error_code> start(
        std::unique_ptr<platform::pty::PtyWriter> writer);

    // Stops the input: a write that waits for room ends, and it and every write not yet made are answered
    // with "err.sshNotRunning". The thread ends by itself once it has answered them; nothing waits for it.
    ~TerminalInput();
    TerminalInput(const TerminalInput&) = delete;
    TerminalInput& operator=(const TerminalInput&) = delete;

    // Hands `bytes` over; `done` gets "err.sshWrite" with the I/O error's text when writing or flushing
    // fails.
    void write(InputBytes bytes, WriteDone done);

  private:
    struct Pending {
        InputBytes bytes;
        WriteDone done;
    };
    // What the thread and the session share.
    struct Queue {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<Pending> pending;
        bool stopped = false;
        std::unique_ptr<platform::pty::PtyWriter> writer;
    };

    explicit TerminalInput(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
    static void run(const std::shared_ptr<Queue>& queue);

    std::shared_ptr<Queue> queue_;
};

}  // namespace velmora::sessions::terminal
