// SshSessions: the running terminal sessions, by profile id (compared byte for byte, never trimmed).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/shell/shell.hpp"
#include "sessions/terminal/terminal_session.hpp"

namespace velmora::sessions::terminal {

struct SshSessions {
    std::mutex mutex;
    std::map<std::string, TerminalSession> by_profile;
};

// The managed state; a shell without it is an internal fault that ends the process.
inline SshSessions& ssh_sessions(platform::shell::Shell& app) { return app.state().get<SshSessions>(); }

// Both with the caller holding `sessions.mutex`.
// Puts `session` in under `id`, giving back the one it replaced.
std::optional<TerminalSession> ssh_sessions_insert(SshSessions& sessions, const std::string& id,
                                                   TerminalSession session);
// Takes the entry for `id` out, if there is one.
std::optional<TerminalSession> ssh_sessions_remove(SshSessions& sessions, const std::string& id);

}  // namespace velmora::sessions::terminal
