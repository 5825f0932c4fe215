#include "sessions/terminal/ssh_sessions.hpp"

namespace velmora::sessions::terminal {

std::optional<TerminalSession> ssh_sessions_insert(SshSessions& sessions, const std::string& id,
                                                   TerminalSession session) {
    auto [it, inserted] = sessions.by_profile.try_emplace(id, std::move(session));
    if (inserted) return std::nullopt;
    // try_emplace left `session` untouched, so it can still take the place of the old entry.
    std::optional<TerminalSession> replaced(std::move(it->second));
    it->second = std::move(session);
    return replaced;
}

std::optional<TerminalSession> ssh_sessions_remove(SshSessions& sessions, const std::string& id) {
    auto node = sessions.by_profile.extract(id);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

}  // namespace velmora::sessions::terminal
