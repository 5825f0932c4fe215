// Sessions: the registry of running RDP sessions and VNC bridges, by profile id.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::platform::shell {
class Shell;
}

namespace velmora::sessions {

// Profile id -> process id: 0 while an RDP launch is under way and for a VNC bridge, the FreeRDP client's
// process id once its launch succeeded. Callers only ask whether an id is present; the value is kept for
// the record. Keys are the ids exactly as stored, compared byte for byte.
struct Sessions {
    std::mutex mutex;
    std::unordered_map<std::string, std::uint32_t> by_profile;
};

enum class InsertOutcome { Inserted, Present };

// The application's registry (managed state; a missing registration ends the process).
Sessions& sessions_state(platform::shell::Shell& app);

// Enters `profile_id` with 0 unless it is present; the test and the insert are one step, so two starts of
// the same profile cannot both get Inserted.
InsertOutcome sessions_try_insert(Sessions& sessions, std::string_view profile_id);

// Enters `profile_id` with `pid`, replacing the value of a present id.
void sessions_set_pid(Sessions& sessions, std::string_view profile_id, std::uint32_t pid);

// Removes `profile_id` if present.
void sessions_remove(Sessions& sessions, std::string_view profile_id);

}  // namespace velmora::sessions
