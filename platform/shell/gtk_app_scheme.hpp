// The app scheme on a WebKit web context: every request of a page on velmora-app://localhost/ is answered
// from the embedded assets; nothing else serves a page.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/shell/shell.hpp"

namespace velmora::platform::shell::gtk {

// Registers the scheme (secure and CORS-enabled, so module scripts and local storage work) on `web_context`.
// `context` must outlive the web context.
void register_app_scheme(WebKitWebContext* web_context, const ShellContext& context);

// The absolute address of a window's `url`, which is relative to the app origin ("index.html",
// "/?vnc=abc") or already an address on it. Fails for an address anywhere else.
tl::expected<std::string, std::string> app_address(std::string_view url);

// True for an address on the app origin; pages may navigate only there.
bool is_app_address(std::string_view address);

}  // namespace velmora::platform::shell::gtk
