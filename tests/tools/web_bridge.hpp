// The headless host's browser mode: serves the embedded page to a real browser and carries the page's
// bridge over a WebSocket, so the page runs unchanged against the real command layer.
//
// - Listens on 127.0.0.1 at a port the system picks. Every request, page or WebSocket, must carry the
//   per-run token as the cookie "velmora_token"; a WebSocket must also come from the bridge's own origin.
// - Serves the asset set through the shell's own request resolution with its security policy; an HTML
//   page gets two inline scripts at the top of its head, allowed by a per-response nonce: a transport
//   for bridge.js and bridge.js itself, the same bridge object the GTK shell installs.
// - A page is a window: the page served for a session window's address belongs to that window, every
//   other page to "main".
// - Events go to the pages that listen for them, numbered, several to a message when they come while the
//   page is busy: the line "events", then one line {"event":…,"sequence":N,"payload":…} for each. A page answers {"taken":[N,…]} once
//   its listeners have taken in a message's events, and the shell holds back what a page that falls
//   behind would get. A page that goes away counts as having taken everything it was sent.
// - Reports on the host's output, one JSON object per line:
//   {"browser":{"origin":"http://127.0.0.1:P","url":"http://127.0.0.1:P/index.html","token":"…"}} once at
//   start,
//   {"windowCreated":{"label":"…","url":"/?vnc=…","title":"…"}} and {"windowClosed":"label"}.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tl/expected.hpp>

#include "platform/shell/headless_shell.hpp"

namespace velmora::tests::tools {

class WebBridge {
  public:
    using WriteLine = std::function<void(const nlohmann::json& line)>;

    // Starts listening and registers the bridge with `shell`; call before the shell's loop runs.
    // `write_line` must be safe to call from any thread.
    static tl::expected<std::unique_ptr<WebBridge>, std::string> start(platform::shell::HeadlessShell& shell,
                                                                       WriteLine write_line);
    ~WebBridge();

    WebBridge(const WebBridge&) = delete;
    WebBridge& operator=(const WebBridge&) = delete;

    std::string origin() const;
    const std::string& token() const;

    struct Impl;

  private:
    explicit WebBridge(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// The label of the window whose page answers `target` (path and query as the browser sent them), given
// the session windows' addresses by label; "main" for every other address.
std::string window_label_for_target(const std::vector<std::pair<std::string, std::string>>& windows_by_url,
                                    std::string_view target);

// Puts `scripts` (complete script elements) right after the opening head tag, or in front of the page
// when it has none.
std::string inject_into_head(std::string_view html, std::string_view scripts);

// The value of cookie `name` in a Cookie header, or empty.
std::string cookie_value(std::string_view cookie_header, std::string_view name);

}  // namespace velmora::tests::tools
