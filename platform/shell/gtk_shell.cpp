/*
 * Reads the process's own argument list and builds the GTK shell. process_arguments splits
 * /proc/self/cmdline at its NUL bytes. The builder lambda keeps those arguments, marks the calling
 * thread as the main thread, checks the shell context, opens the display and only then constructs
 * the GtkShellApp, so a bad context is reported even where no display exists.
 */
#include "platform/shell/gtk_shell.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "platform/shell/gtk_app_scheme.hpp"
#include "platform/shell/gtk_main_thread.hpp"
#include "platform/shell/gtk_shell_app.hpp"

namespace velmora::platform::shell {

std::vector<std::string> process_arguments() {
    // Read through a close-on-exec descriptor, as every file of the application: a stream would open it
    // without the flag.
    std::string all;
    // A failed open leaves `all` empty. The loop repeats a read interrupted by a signal, stops at
    // end of file (0), and gives up on any other read error, keeping what it had read so far.
    if (const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC); fd >= 0) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno != EINTR) break;
            if (n > 0) all.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Each argument in cmdline ends with a NUL, so the final one yields no empty trailing entry.
    // For "velmora\0--x\0" (12 bytes): end 7 gives "velmora", start 8 and end 11 give "--x", then
    // start 12 ends the loop. An empty argument in the middle is kept as "".
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    // GApplication is given this list as argv, so it needs at least a program name even when
    // nothing could be read.
    if (arguments.empty()) arguments.emplace_back("velmora");
    return arguments;
}

namespace {

// The first failing rule is reported: a valid application id, a non-empty and unique label for
// each window, each window's url resolving to an app address, and an assets getter.
tl::expected<void, std::string> check_context(const ShellContext& context) {
    if (!g_application_id_is_valid(context.identifier.c_str())) {
        return tl::unexpected("the application id " + context.identifier + " is not valid");
    }
    std::set<std::string> labels;
    for (const auto& window : context.windows) {
        if (window.label.empty()) return tl::unexpected(std::string("a window needs a label"));
        if (!labels.insert(window.label).second) {
            return tl::unexpected("the window label " + window.label + " is used twice");
        }
        if (auto address = gtk::app_address(window.url); !address) return tl::unexpected(address.error());
    }
    if (!context.assets.get) return tl::unexpected(std::string("the application has no assets"));
    return {};
}

}  // namespace

ShellBuilder gtk_shell_builder(std::vector<std::string> arguments) {
    return [arguments = std::move(arguments)](
               ShellSetup setup) -> tl::expected<std::unique_ptr<ShellApp>, std::string> {
        // This runs first, so the thread that calls the builder is the one treated as the main
        // thread from here on.
        gtk::mark_main_thread();
        if (auto checked = check_context(setup.context); !checked) return tl::unexpected(checked.error());
        if (!gtk_init_check(nullptr, nullptr)) {
            return tl::unexpected(
                std::string("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)"));
        }
        return std::make_unique<gtk::GtkShellApp>(std::move(setup), arguments);
    };
}

}  // namespace velmora::platform::shell
