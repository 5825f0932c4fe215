/*
 * Records which thread runs the GTK loop and queues closures onto the default main context as
 * one-shot idle sources. Each task is copied to the heap, run once by run_task and then freed by
 * destroy_task.
 */
#include "platform/shell/gtk_main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

namespace velmora::platform::shell::gtk {

namespace {

// A default id stands for no thread, so on_main_thread is false everywhere until mark_main_thread
// runs.
std::atomic<std::thread::id> main_thread_id{};

gboolean run_task(gpointer data) {
    auto* task = static_cast<std::function<void()>*>(data);
    try {
        (*task)();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora: a main-thread task failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "velmora: a main-thread task failed\n");
    }
    return G_SOURCE_REMOVE;
}

void destroy_task(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void mark_main_thread() {
    main_thread_id.store(std::this_thread::get_id());
}

bool on_main_thread() {
    return main_thread_id.load() == std::this_thread::get_id();
}

void post_main(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_task, new std::function<void()>(std::move(task)),
                    destroy_task);
}

}  // namespace velmora::platform::shell::gtk
