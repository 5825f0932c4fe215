// Linked into the test binaries that talk to a session bus. GIO 2.74 loses a few bytes per failed D-Bus
// proxy set-up when the Secret Service is not on the bus; that is the library's, not ours. GLib is built
// without frame pointers, so the allocation stacks are taken the slow way to reach the GIO frames.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgio-2.0.so\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
