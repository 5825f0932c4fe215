// SshSessions: the running terminal sessions, by profile id.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "sessions/terminal/terminal_session.hpp"

namespace velmora::sessions::terminal {

struct SshSessions {
    std::mutex mutex;
    std::map<std::string, TerminalSession> by_profile;
};

}  // namespace velmora::sessions::terminal
