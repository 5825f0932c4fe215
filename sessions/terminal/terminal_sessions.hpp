// The five terminal commands' operations. They run on the main thread, one at a time; each gives nothing
// on success or an error text. A write is answered later, once its bytes are in the pseudo-terminal, so
// that no command waits for a program to read.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>
#include <string>
#include <tl/expected.hpp>

#include "platform/host/host_paths.hpp"
#include "platform/shell/shell.hpp"
#include "profiles/remote_profile.hpp"
#include "sessions/terminal/terminal_input.hpp"
#include "sessions/terminal/terminal_keys.hpp"
#include "sessions/terminal/xquartz.hpp"

namespace velmora::sessions::terminal {

// Numbers every start of a session; an output pump recognises its own entry by it.
extern std::atomic<std::uint64_t> terminal_generation_counter;

// What a start needs of the machine; the defaults are this build's programs.
struct TerminalHost {
    const platform::host::HostPaths* paths = nullptr;  // null: platform::host::host_paths()
    Pause pause = sleep_pause;                         // between XQuartz display queries
};

// `window` is the calling window: the session's output and end are sent to it alone.
Outcome start_ssh_session(platform::shell::Shell& app, const profiles::RemoteProfile& profile,
                          std::uint16_t columns, std::uint16_t rows, const std::string& window,
                          const TerminalHost& host = {});
// Hands `data` to the session's input and returns at once; `done` gets the outcome: at once when no session
// runs, else once the bytes are written (on the session's input thread).
void write_ssh_session(platform::shell::Shell& app, const std::string& profile_id, InputBytes data,
                       WriteDone done);
Outcome resize_ssh_session(platform::shell::Shell& app, const std::string& profile_id, std::uint16_t columns,
                           std::uint16_t rows);
Outcome stop_ssh_session(platform::shell::Shell& app, const std::string& profile_id);
// `window_label` is the calling webview window, which is closed whether or not a session ran.
Outcome close_terminal_session(platform::shell::Shell& app, const std::string& window_label,
                               const std::string& profile_id);

}  // namespace velmora::sessions::terminal
