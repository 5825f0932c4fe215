// What the shell's own page commands do in the GTK shell; the table in page_commands.hpp reads, checks and
// answers them.
#pragma once

#include <memory>
#include <string>

#include "platform/shell/shell.hpp"

namespace velmora::platform::shell::gtk {

class GtkShellApp;
class PageWindow;

// Runs one page command of `caller`'s page; answers exactly once through `reply`.
void run_page_command(GtkShellApp& app, PageWindow& caller, const std::string& command, const Json& args,
                      std::shared_ptr<ReplyChannel> reply);

}  // namespace velmora::platform::shell::gtk
