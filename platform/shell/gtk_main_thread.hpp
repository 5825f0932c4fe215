// Posting work to the GTK main thread from any thread.
#pragma once

#include <functional>

namespace velmora::platform::shell::gtk {

// Remembers the calling thread as the main thread; the builder calls it once, on the thread that will run
// the event loop.
void mark_main_thread();
bool on_main_thread();

// Queues `task` on the default main context. Tasks run in the order they were posted, from whatever threads,
// because every one is an idle source of the same priority and GLib dispatches those first-in, first-out.
// The task is destroyed on the main thread after it ran, or with the context if it never runs.
void post_main(std::function<void()> task);

}  // namespace velmora::platform::shell::gtk
