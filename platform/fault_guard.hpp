// No exception crosses a handler of an event loop or a worker: one that gets this far is a broken
// invariant, and the process ends at once, saying where, rather than going on with a loop or a thread fewer.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace velmora::platform {

[[noreturn]] inline void internal_fault(const char* where, const char* what) {
    std::fprintf(stderr, "velmora: internal fault: %s: %s\n", where, what);
    std::fflush(stderr);
    std::abort();
}

// Runs `task`; an exception that escapes it ends the process.
template <typename Task>
void run_or_abort(const char* where, Task&& task) noexcept {
    try {
        task();
    } catch (const std::exception& e) {
        internal_fault(where, e.what());
    } catch (...) {
        internal_fault(where, "unknown exception");
    }
}

}  // namespace velmora::platform
