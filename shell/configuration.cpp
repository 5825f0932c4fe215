#include "shell/configuration.hpp"

#include <cstdint>

namespace velmora::shell {
namespace {

namespace pc = platform::shell::page_commands;

constexpr std::uint8_t kDefaultIconRgba[] = {
#include "shell/icons/default_icon_rgba.inc"
};
static_assert(sizeof(kDefaultIconRgba) == 32 * 32 * 4);

}  // namespace

std::string security_policy() {
    // The page reaches the command layer through the web view's script message handlers, which need no
    // connect source; the one connection it opens itself is the VNC view's to the local bridge.
    const char* const directives[] = {
        "default-src 'self'",
        "style-src 'self' 'unsafe-inline'",
        "img-src 'self' data:",
        "font-src 'self' data:",
        "connect-src 'self' ws://127.0.0.1:*",
        "object-src 'none'",
        "base-uri 'none'",
        "form-action 'none'",
    };
    std::string policy;
    for (const char* directive : directives) {
        if (!policy.empty()) policy += "; ";
        policy += directive;
    }
    return policy;
}

WindowSettings main_window_settings() {
    WindowSettings window;
    window.label = "main";
    window.url = "index.html";
    window.title = std::string(kProductName);
    window.width = 1120;
    window.height = 760;
    window.min_width = 900;
    window.min_height = 600;
    window.center = true;
    return window;
}

const std::vector<std::string>& capability_window_patterns() {
    static const std::vector<std::string> patterns = {"main", "mosh-*", "object-*", "sftp-*", "ssh-*", "vnc-*"};
    return patterns;
}

const std::vector<std::string>& allowed_page_commands() {
    // Everything the page needs (the primary selection for a terminal's middle-button paste among it), plus
    // the harmless queries and the emit the shell offers; every command
    // that minimises, hides, shows, resizes or retitles a window, and the message box, stays outside.
    static const std::vector<std::string> commands = {
        std::string(pc::kAppName),      std::string(pc::kAppVersion),    std::string(pc::kEventEmit),
        std::string(pc::kEventListen),  std::string(pc::kEventUnlisten), std::string(pc::kWebviewCreate),
        std::string(pc::kWindowList),   std::string(pc::kWindowFocus),   std::string(pc::kWindowClose),
        std::string(pc::kDialogOpen),   std::string(pc::kDialogAsk),
        std::string(pc::kClipboardReadPrimary),
    };
    return commands;
}

std::vector<Capability> capabilities() { return {Capability{capability_window_patterns(), allowed_page_commands()}}; }

platform::shell::ShellContext generate_context(AssetProvider assets) {
    platform::shell::ShellContext context;
    context.product_name = std::string(kProductName);
    context.version = std::string(kVersion);
    context.identifier = std::string(kIdentifier);
    context.package_name = std::string(kPackageName);
    context.windows = {main_window_settings()};
    context.security_policy = security_policy();
    context.deep_link_schemes = {std::string(kDeepLinkScheme)};
    context.capabilities = capabilities();
    // The terminal windows: there the key after an accent is a keystroke for the remote side, never lost.
    context.dead_key_windows = {"mosh-*", "sftp-*", "ssh-*"};
    context.assets = std::move(assets);
    context.default_window_icon_rgba.assign(std::begin(kDefaultIconRgba), std::end(kDefaultIconRgba));
    context.default_window_icon_size = 32;
    // icon.icns is the macOS bundle's; this platform installs the PNGs only.
    context.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns"};
    context.frontend_dist = "../dist";
    context.dev_url = "http://localhost:1421";
    return context;
}

}  // namespace velmora::shell
