/*
 * Moves a session's writes onto a detached thread. write queues each write under the mutex and
 * wakes the thread, which writes and flushes each one through the PtyWriter in turn and then
 * answers it. The Queue is shared, so it lives until both the TerminalInput and the thread have
 * let go of it. The destructor marks the queue stopped and stops the writer. After that, the
 * thread answers whatever is left with the not-running key and ends.
 */
#include "sessions/terminal/terminal_input.hpp"

#include <pthread.h>

#include <span>
#include <thread>

#include "profiles/error_text.hpp"
#include "sessions/terminal/terminal_keys.hpp"

namespace velmora::sessions::terminal {

namespace {

Outcome not_running() {
    return tl::unexpected(std::string(keys::kSshNotRunning));
}

std::span<const std::uint8_t> bytes_of(const InputBytes& bytes) {
    return std::visit(
        [](const auto& held) {
            // The view covers the held bytes in place: a string's chars are read as bytes, and
            // nothing is copied.
            return std::span(reinterpret_cast<const std::uint8_t*>(held.data()), held.size());
        },
        bytes);
}

}  // namespace

tl::expected<std::unique_ptr<TerminalInput>, std::error_code> TerminalInput::start(
    std::unique_ptr<platform::pty::PtyWriter> writer) {
    auto queue = std::make_shared<Queue>();
    queue->writer = std::move(writer);
    try {
        // The lambda holds its own copy of `queue`. That copy keeps the Queue and its writer alive
        // after the TerminalInput is gone.
        std::thread([queue] { run(queue); }).detach();
    } catch (const std::system_error& e) {
        return tl::unexpected(e.code());
    }
    return std::unique_ptr<TerminalInput>(new TerminalInput(std::move(queue)));
}

TerminalInput::~TerminalInput() {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopped = true;
    }
    // This is called after `stopped` is set, so a write_all that is waiting for room can end. A
    // write cancelled this way is answered as not running.
    queue_->writer->stop();
    queue_->ready.notify_one();
}

void TerminalInput::write(InputBytes bytes, WriteDone done) {
    {
        std::lock_guard lock(queue_->mutex);
        if (!queue_->stopped) {
            queue_->pending.push_back(Pending{std::move(bytes), std::move(done)});
            queue_->ready.notify_one();
            return;
        }
    }
    // The answer is given outside the lock, on the caller's thread, so `done` never runs while the
    // queue's mutex is held.
    done(not_running());
}

void TerminalInput::run(const std::shared_ptr<Queue>& queue) {
    // Named, so that a look at the process's threads tells a waiting input from the rest.
    pthread_setname_np(pthread_self(), "pty-input");
    while (true) {
        Pending next;
        {
            std::unique_lock lock(queue->mutex);
            queue->ready.wait(lock, [&] { return queue->stopped || !queue->pending.empty(); });
            // `stopped` is checked before `pending`, so writes still queued when the input stops
            // are never written.
            if (queue->stopped) break;
            next = std::move(queue->pending.front());
            queue->pending.pop_front();
        }
        Outcome outcome;
        auto written = queue->writer->write_all(bytes_of(next.bytes));
        if (written) written = queue->writer->flush();
        if (!written) {
            if (written.error() == std::errc::operation_canceled) {
                outcome = not_running();
            } else {
                outcome = tl::unexpected(profiles::keyed_error_io(keys::kSshWrite, written.error()));
            }
        }
        // The bytes are freed before the answer runs, so a large buffer is not held while `done`
        // works.
        next.bytes = {};
        next.done(outcome);
    }
    // Stopped: what was handed over and not yet written goes unwritten.
    std::deque<Pending> left;
    {
        std::lock_guard lock(queue->mutex);
        left.swap(queue->pending);
    }
    for (auto& pending : left) pending.done(not_running());
}

}  // namespace velmora::sessions::terminal
