// The native dialogs the page may open: the folder picker and the yes/no question (and the plain message).
// Each answers later, through its callback, while the event loop goes on.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace velmora::platform::shell::gtk {

// One folder, or none when the user cancelled.
void pick_folder(GtkWindow* parent, const std::string& title,
                 std::function<void(std::optional<std::string>)> done);

// True only for the answer "yes"; closing the dialog counts as "no".
void ask_yes_no(GtkWindow* parent, const std::string& title, const std::string& message, GtkMessageType type,
                std::function<void(bool)> done);

void show_message(GtkWindow* parent, const std::string& title, const std::string& message,
                  GtkMessageType type, std::function<void()> done);

// The dialog type for the page's "kind" ("warning", "error", "info"); `fallback` for any other.
GtkMessageType message_type_for(const std::string& kind, GtkMessageType fallback);

}  // namespace velmora::platform::shell::gtk
