// ProfileStore: the lock that serialises every read and read-modify-write of the profile file. It guards
// no data of its own; it is managed state, registered empty at start.
#pragma once

#include <mutex>

#include "platform/shell/managed_state.hpp"

namespace velmora::profiles {

struct ProfileStore {
    std::mutex lock;
};

// The managed ProfileStore. Start-up always registers it; a lookup without it ends the process.
inline ProfileStore& profile_store_state(platform::shell::ManagedState& state) { return state.get<ProfileStore>(); }

// Waits until the lock is free; the guard holds it until it goes.
[[nodiscard]] inline std::unique_lock<std::mutex> lock_profile_store(ProfileStore& store) {
    return std::unique_lock<std::mutex>(store.lock);
}

}  // namespace velmora::profiles
