/*
 * Implements the terminal commands over the shared registry guarded by sessions.mutex. A start
 * checks the profile, opens a pseudo-terminal and starts XQuartz when X11 forwarding is on. It
 * then spawns the program, files an entry with a fresh generation and hands the reader and child
 * to a detached output pump. Write, resize, stop and close look the entry up by profile id under
 * the lock. Stop and close remove it first and kill outside the lock, so the pump later finds no
 * entry of its generation and emits no end.
 */
#include "sessions/terminal/terminal_sessions.hpp"

#include <system_error>
#include <thread>

#include "profiles/error_text.hpp"
#include "profiles/validation.hpp"
#include "sessions/terminal/ssh_sessions.hpp"
#include "sessions/terminal/terminal_launch.hpp"
#include "sessions/terminal/terminal_output_pump.hpp"

namespace velmora::sessions::terminal {

namespace pty = platform::pty;
using profiles::ConnectionProtocol;

// Relaxed order is enough: only distinct, growing numbers matter, and the entries that carry them
// are read under the mutex.
std::atomic<std::uint64_t> terminal_generation_counter{0};

namespace {

pty::PtySize terminal_size(std::uint16_t columns, std::uint16_t rows) {
    // Zero in either dimension becomes one. 0 by 0 gives 1 by 1, and 132 columns by 0 rows gives 1
    // row by 132 columns.
    return pty::PtySize{.rows = rows == 0 ? std::uint16_t{1} : rows,
                        .cols = columns == 0 ? std::uint16_t{1} : columns,
                        .pixel_width = 0,
                        .pixel_height = 0};
}

tl::unexpected<std::string> fail(std::string text) { return tl::unexpected(std::move(text)); }

}  // namespace

Outcome start_ssh_session(platform::shell::Shell& app, const profiles::RemoteProfile& profile,
                          std::uint16_t columns, std::uint16_t rows, const std::string& window,
                          const TerminalHost& host) {
    const platform::host::HostPaths& paths = host.paths ? *host.paths : platform::host::host_paths();
    // The kind is checked before validation, so a non-terminal profile fails with this key even
    // when it would also fail validation.
    if (!profiles::is_terminal_protocol(profile.protocol)) return fail(std::string(keys::kTerminalProfileRequired));
    if (auto valid = profiles::validate_profile(profile); !valid) return fail(valid.error());

    SshSessions& sessions = ssh_sessions(app);
    {
        std::lock_guard lock(sessions.mutex);
        // The lock is released before the slow steps that follow. Commands run one at a time on
        // the main thread, so no other start files this id meanwhile.
        if (sessions.by_profile.count(profile.id) != 0) return fail(std::string(keys::kSshAlreadyRunning));
    }

    auto pair = pty::open_pty(terminal_size(columns, rows));
    if (!pair) return fail(keyed_error_pty(keys::kSshStart, pair.error()));

    const bool uses_x11 = profile.protocol == ConnectionProtocol::Ssh && profile.x11_forwarding;
    std::optional<std::string> display;
    if (uses_x11) {
        auto started = start_xquartz(paths, host.pause);
        if (!started) return fail(started.error());
        display = std::move(*started);
    }

    auto command = terminal_command(profile, paths);
    if (!command) return fail(command.error());
    if (display) set_pty_display(*command, *display);

    auto child = pair->slave->spawn_command(*command);
    // The parent's slave end is dropped whether or not the spawn worked, leaving the program's own
    // copy of it.
    pair->slave.reset();
    if (!child) return fail(keyed_error_pty(keys::kSshStart, child.error()));

    // From here on a failure must not leave the program running without a session to stop it by.
    auto abandon = [&child](std::string text) {
        // Kills through a cloned handle, then reaps the child on a detached thread so that the
        // failing start does not wait for it.
        auto killer = (*child)->clone_killer();
        (void)killer->kill();
        std::thread([c = std::move(*child)]() mutable { (void)c->wait(); }).detach();
        return fail(std::move(text));
    };
    auto writer = pair->master->take_writer();
    if (!writer) return abandon(keyed_error_pty(keys::kSshStart, writer.error()));
    auto input = TerminalInput::start(std::move(*writer));
    if (!input) return abandon(profiles::keyed_error_io(keys::kSshStart, input.error()));
    auto reader = pair->master->try_clone_reader();
    if (!reader) return abandon(keyed_error_pty(keys::kSshStart, reader.error()));

    const std::uint64_t generation = terminal_generation_counter.fetch_add(1, std::memory_order_relaxed);
    TerminalSession session;
    session.writer = std::move(*input);
    session.master = std::move(pair->master);
    // The entry gets only a kill handle; the child itself goes to the pump, which waits for it.
    session.killer = (*child)->clone_killer();
    session.generation = generation;
    session.uses_x11 = uses_x11;
    // A request to close XQuartz counts only for a session that uses X11, so an sftp or mosh
    // profile never asks for it.
    const bool close_xquartz = uses_x11 && profile.x11_close_xquartz;

    std::optional<TerminalSession> replaced;
    {
        std::lock_guard lock(sessions.mutex);
        replaced = ssh_sessions_insert(sessions, profile.id, std::move(session));
    }
    // Whatever the insert hands back is released here, after the lock is dropped, so no release
    // happens under the mutex.
    replaced.reset();

    PumpStart pump{.app = &app,
                   .profile_id = profile.id,
                   .reader = std::move(*reader),
                   .child = std::move(*child),
                   .generation = generation,
                   .close_xquartz = close_xquartz,
                   .paths = paths,
                   .window = window};
    try {
        // Thread creation can throw std::system_error. The entry is already filed by then, so the
        // handler below has to undo it.
        std::thread(terminal_output_pump, std::move(pump)).detach();
    } catch (const std::system_error& e) {
        // Without a pump nobody would see the output or the end: take the session back and stop it.
        std::optional<TerminalSession> own;
        {
            std::lock_guard lock(sessions.mutex);
            auto it = sessions.by_profile.find(profile.id);
            // Only the entry of this start's generation is taken back.
            if (it != sessions.by_profile.end() && it->second.generation == generation)
                own = ssh_sessions_remove(sessions, profile.id);
        }
        // The kill goes through the entry's handle, and the entry is released as own leaves scope.
        if (own) (void)own->killer->kill();
        return fail(profiles::keyed_error_io(keys::kSshStart, e.code()));
    }
    return {};
}

void write_ssh_session(platform::shell::Shell& app, const std::string& profile_id, InputBytes data,
                       WriteDone done) {
    SshSessions& sessions = ssh_sessions(app);
    std::unique_lock lock(sessions.mutex);
    auto it = sessions.by_profile.find(profile_id);
    if (it == sessions.by_profile.end()) {
        // The lock is dropped before done runs, so the callback never runs under the registry
        // mutex.
        lock.unlock();
        done(fail(std::string(keys::kSshNotRunning)));
        return;
    }
    // Only the hand-over happens under the lock; the bytes wait for room on the input's own thread.
    it->second.writer->write(std::move(data), std::move(done));
}

Outcome resize_ssh_session(platform::shell::Shell& app, const std::string& profile_id, std::uint16_t columns,
                           std::uint16_t rows) {
    SshSessions& sessions = ssh_sessions(app);
    std::lock_guard lock(sessions.mutex);
    auto it = sessions.by_profile.find(profile_id);
    if (it == sessions.by_profile.end()) return fail(std::string(keys::kSshNotRunning));
    // Resizing under the lock keeps a concurrent removal from releasing the master mid-call. Sizes
    // are clamped like at the start.
    if (auto resized = it->second.master->resize(terminal_size(columns, rows)); !resized)
        return fail(keyed_error_pty(keys::kSshResize, resized.error()));
    return {};
}

Outcome stop_ssh_session(platform::shell::Shell& app, const std::string& profile_id) {
    SshSessions& sessions = ssh_sessions(app);
    std::optional<TerminalSession> removed;
    {
        std::lock_guard lock(sessions.mutex);
        removed = ssh_sessions_remove(sessions, profile_id);
    }
    if (!removed) return fail(std::string(keys::kSshNotRunning));
    // Kills first, releases the entry after, and reports a failed kill only once the entry is
    // gone. The pump then finds no entry of its own and sends no end event.
    auto killed = removed->killer->kill();
    removed.reset();
    if (!killed) return fail(profiles::keyed_error_io(keys::kSshStop, killed.error()));
    return {};
}

Outcome close_terminal_session(platform::shell::Shell& app, const std::string& window_label,
                               const std::string& profile_id) {
    SshSessions& sessions = ssh_sessions(app);
    std::optional<TerminalSession> removed;
    {
        std::lock_guard lock(sessions.mutex);
        removed = ssh_sessions_remove(sessions, profile_id);
    }
    // A failed kill is ignored here; the window is closed all the same.
    if (removed) {
        (void)removed->killer->kill();
        removed.reset();
    }
    // Runs whether or not a session existed, and its failure is the only error this command gives.
    if (auto closed = app.close_window(window_label); !closed)
        return fail(profiles::keyed_error_text(keys::kTerminalClose, closed.error()));
    return {};
}

}  // namespace velmora::sessions::terminal
