// The input method of a web view, with one change to GTK's: a dead key followed by a key that composes
// nothing types the accent and then acts as that key.
#pragma once

#include <webkit2/webkit2.h>

namespace velmora::platform::shell::gtk {

// GTK's input method takes such a key for the end of the composition and keeps it: after ^ on a German
// layout, Return, Ctrl+C or an arrow typed only the ^ and were lost. Gives `view` an input method context
// that is GTK's own (the desktop's input method module) in every other respect. The terminal windows use
// it; the main window keeps WebKit's own context, with which the keys of its fields reach the page sooner.
// Main thread, before the view is realized.
void use_dead_key_input(WebKitWebView* view);

}  // namespace velmora::platform::shell::gtk
