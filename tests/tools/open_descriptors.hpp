// The descriptors a test program holds, for the checks that a started program gets only its three standard
// streams: the numbers in /proc/self/fd in ascending order, blank-separated ("0 1 2"), without the one the
// listing itself reads through.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace velmora::tests {

inline std::string open_descriptors() {
    std::vector<int> numbers;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return "unknown";
    for (dirent* entry; (entry = ::readdir(folder)) != nullptr;) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(folder)) numbers.push_back(fd);
    }
    ::closedir(folder);
    std::sort(numbers.begin(), numbers.end());
    std::string text;
    for (int fd : numbers) text += (text.empty() ? "" : " ") + std::to_string(fd);
    return text;
}

}  // namespace velmora::tests
