// One running terminal session.
#pragma once

#include <cstdint>

namespace velmora::sessions::terminal {

struct TerminalSession {
    std::uint64_t generation = 0;
};

}  // namespace velmora::sessions::terminal
