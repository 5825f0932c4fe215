/*
 * Keeps the profile-id-to-pid map behind its one mutex, and each call holds that lock for its
 * whole step. Because of this, a presence test and the insert that follows it cannot interleave
 * with another call.
 */
#include "sessions/session_registry.hpp"

#include "platform/shell/shell.hpp"

namespace velmora::sessions {

Sessions& sessions_state(platform::shell::Shell& app) { return app.state().get<Sessions>(); }

InsertOutcome sessions_try_insert(Sessions& sessions, std::string_view profile_id) {
    std::lock_guard lock(sessions.mutex);
    // try_emplace only inserts when the key is absent, and `inserted` reports which case happened.
    // For example, the first "p1" gives Inserted and the second gives Present, with the stored 0
    // left as it was.
    auto [it, inserted] = sessions.by_profile.try_emplace(std::string(profile_id), 0);
    (void)it;
    return inserted ? InsertOutcome::Inserted : InsertOutcome::Present;
}

void sessions_set_pid(Sessions& sessions, std::string_view profile_id, std::uint32_t pid) {
    std::lock_guard lock(sessions.mutex);
    sessions.by_profile.insert_or_assign(std::string(profile_id), pid);
}

void sessions_remove(Sessions& sessions, std::string_view profile_id) {
    std::lock_guard lock(sessions.mutex);
    // Erasing an absent id is a no-op.
    sessions.by_profile.erase(std::string(profile_id));
}

}  // namespace velmora::sessions
