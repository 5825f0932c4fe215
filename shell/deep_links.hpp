// Deep links velmora://connect?id=<profile id>: from the URLs the application was started with and from
// every URL handed to it while it runs, to a pending id, an announcement to the page and a focused main
// window.
#pragma once

#include <string>

#include "platform/shell/shell.hpp"
#include "profiles/url.hpp"

namespace velmora::shell {

using platform::shell::Shell;

// The name of the announcement; its payload is always null.
inline constexpr const char* kDeepLinkConnectEvent = "deep-link-connect";

// The setup step: registers the open-URL listener, then handles the launch URLs. Always succeeds.
void setup_app(Shell& app);

// The listener of the open-URL event: `payload` must read completely as a JSON array of valid absolute
// URLs, or the whole event is ignored.
void handle_open_url_event(Shell& app, const std::string& payload);

// One URL: scheme "velmora", host "connect", the first "id" pair of the query, trimmed and not empty.
// Every refusal is silent.
void handle_deep_link(Shell& app, const profiles::Url& url);

}  // namespace velmora::shell
