#include "shell/app_run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "profiles/profile_store.hpp"
#include "sessions/rdp/rdp_launch.hpp"
#include "sessions/session_registry.hpp"
#include "sessions/terminal/ssh_sessions.hpp"
#include "shell/configuration.hpp"
#include "shell/deep_links.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/pending_link.hpp"

namespace velmora::shell {
namespace {

// Far longer than writing a client's arguments takes; a client that reads none of them holds the exit no
// longer than this.
constexpr std::chrono::seconds kClientHandOverLimit{2};

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::exit(EXIT_FAILURE);
}

// The context is large enough (the asset table among it) that it is built on a thread with a stack of its
// own size, as it would be on a platform with small default thread stacks.
ShellContext build_context_on_thread() {
    struct Job {
        std::unique_ptr<ShellContext> context;
        std::string failure;
    } job;
    auto body = [](void* arg) -> void* {
        auto* job = static_cast<Job*>(arg);
        try {
            job->context = std::make_unique<ShellContext>(build_context());
        } catch (const std::exception& e) {
            job->failure = e.what();
        } catch (...) {
            job->failure = "unknown error";
        }
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, body, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) stop(std::string("cannot create the configuration thread: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.context) stop("building the application context failed: " + job.failure);
    return std::move(*job.context);
}

}  // namespace

void register_managed_state(ManagedState& state) {
    state.manage(std::make_shared<PendingLink>());
    state.manage(std::make_shared<sessions::Sessions>());
    state.manage(std::make_shared<sessions::terminal::SshSessions>());
    state.manage(std::make_shared<profiles::ProfileStore>());
}

ShellContext build_context() { return generate_context(embedded_asset_provider()); }

void run(const ShellBuilder& builder) {
    platform::shell::ShellSetup setup;
    setup.plugins.push_back("dialog");
    setup.plugins.push_back("deep-link");
    register_managed_state(*setup.state);
    setup.setup = &setup_app;
    setup.invoke_handler = &invoke_handler;
    setup.context = build_context_on_thread();
    setup.on_run_event = &on_run_event;

    auto app = builder(std::move(setup));
    if (!app) stop(std::string(kStartFailureText) + ": " + app.error());
    int status = (*app)->run();
    // Bounded: the launches only finish writing to their clients, which never waits for this thread.
    sessions::rdp::stop_client_starts(kClientHandOverLimit);
    std::fflush(stdout);
    std::exit(status);
}

void on_run_event(Shell& app, RunEvent event) {
    if (event != RunEvent::Reopen) return;
    auto main = main_window(app);
    if (!main) return;
    (void)app.post_to_main([&app, label = *main] { reveal_main_window_task(app, label); });
}

void reveal_main_window_task(Shell& app, const std::string& main_label) {
    app.unhide_application_without_activating();
    (void)app.unminimize_window(main_label);
    (void)app.show_window(main_label);
    (void)app.focus_window(main_label);
}

std::optional<std::string> main_window(Shell& app) {
    // Every window of the shell holds exactly one page, so a window labelled "main" is a webview window.
    if (!app.has_window("main")) return std::nullopt;
    return std::string("main");
}

}  // namespace velmora::shell
