// ProfileStore: the lock that serialises every read and read-modify-write of the profile file.
#pragma once

#include <mutex>

namespace velmora::profiles {

struct ProfileStore {
    std::mutex lock;
};

}  // namespace velmora::profiles
