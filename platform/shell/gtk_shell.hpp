// The desktop shell on GTK 3 and WebKitGTK 4.1: one GtkApplication (single instance over the session bus)
// whose windows each host one web view showing the embedded page from the app scheme.
#pragma once

#include <string>
#include <vector>

#include "platform/shell/shell.hpp"

namespace velmora::platform::shell {

// The arguments this process was started with, program name first (read from /proc/self/cmdline, so the
// shell needs nothing from main()).
std::vector<std::string> process_arguments();

// The builder of the GTK shell. `arguments` are handed to GApplication: URLs among them are the launch
// URLs of the first instance, or are forwarded to the running instance by a second launch.
ShellBuilder gtk_shell_builder(std::vector<std::string> arguments = process_arguments());

}  // namespace velmora::platform::shell
