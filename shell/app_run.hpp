// Program start-up and the run loop: the shell's builder with its plug-ins, the managed state, the setup
// step and the dispatcher, the context built on a thread of its own, the build, and the event loop with
// the run-event callback.
#pragma once

#include <optional>
#include <string>

#include "platform/shell/shell.hpp"
#include "shell/command_layer.hpp"

namespace velmora::shell {

using platform::shell::ManagedState;
using platform::shell::RunEvent;
using platform::shell::ShellBuilder;
using platform::shell::ShellContext;

// Stack of the configuration thread.
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// The start-up failure message's text before ": " and the shell's error.
inline constexpr const char* kStartFailureText = "Fehler beim Start von VelmoraRDP";

// Starts the application with `builder` and hands the calling thread to its event loop; the process exits
// from here when the loop ends.
[[noreturn]] void run(const ShellBuilder& builder);

// The four managed states, empty, in their order: PendingLink, Sessions, SshSessions, ProfileStore.
void register_managed_state(ManagedState& state);

// The body of the configuration thread.
ShellContext build_context();

// The run-event callback: only the re-open event does something.
void on_run_event(Shell& app, RunEvent event);

// Posted by on_run_event: un-hide without activating, un-minimise, show and focus the main window, each
// failure ignored.
void reveal_main_window_task(Shell& app, const std::string& main_label);

// The label of the main window, or none when there is no window labelled "main".
std::optional<std::string> main_window(Shell& app);

}  // namespace velmora::shell
