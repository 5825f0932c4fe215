// What /proc tells the tests about processes: the descriptors a test program holds, and the children of a
// process with their states.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::tests {

// For the checks that a started program gets only its three standard streams: the numbers in /proc/self/fd
// in ascending order, blank-separated ("0 1 2"), without the one the listing itself reads through.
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

struct ChildProcess {
    pid_t pid;
    char state;  // as /proc/<pid>/stat gives it: 'Z' for one that has ended and was never reaped
};

// The processes whose parent is `parent`. A process that ends while it is read is left out.
inline std::vector<ChildProcess> children_of(pid_t parent) {
    std::vector<ChildProcess> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (command) state parent ...": the command may hold blanks and parentheses; the last ")" ends it.
        std::ifstream in(entry.path() / "stat");
        const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent) found.push_back({std::stoi(name), state});
    }
    return found;
}

}  // namespace velmora::tests
