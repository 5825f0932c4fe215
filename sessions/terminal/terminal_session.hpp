// One running terminal session: what the commands need to write to, resize and stop its program. The
// child itself and a second reader of the master belong to the session's output pump, not to the entry.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/pty/pty.hpp"
#include "sessions/terminal/terminal_input.hpp"

namespace velmora::sessions::terminal {

struct TerminalSession {
    std::unique_ptr<TerminalInput> writer;             // page input goes here, written off the main thread
    std::unique_ptr<platform::pty::MasterPty> master;  // kept for resizing
    std::unique_ptr<platform::pty::ChildKiller> killer;
    std::uint64_t generation = 0;  // which start of the profile's session this is
    bool uses_x11 = false;         // ssh with X11 forwarding

    TerminalSession() = default;
    TerminalSession(TerminalSession&&) = default;
    TerminalSession& operator=(TerminalSession&&) = default;
    // Releasing never signals or waits for the program; input still waiting to be written is answered as
    // not running.
    ~TerminalSession() { release(); }

    // Writer, then master, then kill handle.
    void release() {
        writer.reset();
        master.reset();
        killer.reset();
    }
};

inline void release_terminal_session(TerminalSession session) { session.release(); }

}  // namespace velmora::sessions::terminal
