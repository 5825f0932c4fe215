// The one line a start-up benchmark program writes when the page's first command reaches the native side.
#pragma once

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace velmora::bench {

// Writes "first-command <CLOCK_MONOTONIC nanoseconds> <command>" and ends the process at once: the
// measurement is over, and nothing after it should cost the runner time.
[[noreturn]] inline void report_first_command(const std::string& command) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    std::printf("first-command %lld %s\n", ns, command.c_str());
    std::fflush(stdout);
    _exit(0);
}

}  // namespace velmora::bench
