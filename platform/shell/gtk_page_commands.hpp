// The shell's own page commands (events, windows, web views, dialogs), each checked against the capability
// table by the calling window's label before it runs.
#pragma once

#include <memory>
#include <string>

#include "platform/shell/shell.hpp"

namespace velmora::platform::shell::gtk {

class GtkShellApp;
class PageWindow;

// Answers exactly once through `reply`: an unknown command with the not-found text, a command the window
// may not call with the refusal text, else the command's result.
void run_page_command(GtkShellApp& app, PageWindow& caller, const std::string& command, const Json& args,
                      std::shared_ptr<ReplyChannel> reply);

}  // namespace velmora::platform::shell::gtk
