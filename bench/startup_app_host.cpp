// The application's own start-up (configuration thread, managed state, GTK shell, embedded page), which
// reports the page's first command and ends.
#include "bench/startup_report.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "shell/app_run.hpp"

int main() {
    using velmora::platform::shell::Invoke;
    using velmora::platform::shell::Shell;
    using velmora::platform::shell::ShellSetup;
    auto gtk = velmora::platform::shell::gtk_shell_builder();
    velmora::shell::run([gtk](ShellSetup setup) {
        setup.invoke_handler = [](Shell&, Invoke request) -> bool {
            velmora::bench::report_first_command(request.command);
        };
        return gtk(std::move(setup));
    });
}
