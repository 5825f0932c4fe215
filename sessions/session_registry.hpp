// Sessions: the registry of running RDP sessions and VNC bridges, by profile id.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace velmora::sessions {

// Profile id -> process id: 0 while an RDP launch is under way and for a VNC bridge, the FreeRDP client's
// process id once its launch succeeded.
struct Sessions {
    std::mutex mutex;
    std::map<std::string, std::uint32_t> by_profile;
};

}  // namespace velmora::sessions
