#include "platform/shell/gtk_shell.hpp"

#include <gtk/gtk.h>

#include <fstream>
#include <iterator>
#include <set>

#include "platform/shell/gtk_app_scheme.hpp"
#include "platform/shell/gtk_main_thread.hpp"
#include "platform/shell/gtk_shell_app.hpp"

namespace velmora::platform::shell {

std::vector<std::string> process_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (arguments.empty()) arguments.emplace_back("velmora");
    return arguments;
}

namespace {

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
