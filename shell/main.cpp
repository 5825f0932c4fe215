// The executable's entry: no arguments of its own; the GTK shell reads the URLs it was started with.
#include "platform/shell/gtk_shell.hpp"
#include "shell/app_run.hpp"

int main() { velmora::shell::run(velmora::platform::shell::gtk_shell_builder()); }
