// The application configuration, fixed when the program is built: identity, the main window, the page's
// security policy, the deep-link scheme, icons, build settings and the permissions of the page's windows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.hpp"

namespace velmora::shell {

using platform::shell::AssetProvider;
using platform::shell::Capability;
using platform::shell::WindowSettings;

inline constexpr std::string_view kProductName = "VelmoraRDP";
inline constexpr std::string_view kVersion = "0.6.3";
inline constexpr std::string_view kIdentifier = "com.quarnel.velmora";
inline constexpr std::string_view kPackageName = "velmorardp";
inline constexpr std::string_view kDeepLinkScheme = "velmora";

// The Content-Security-Policy of the page's HTML responses (before the shell adds its script sources).
std::string security_policy();

// The one window created at start.
WindowSettings main_window_settings();

// The window label patterns of the one capability and the shell's own page commands it allows.
const std::vector<std::string>& capability_window_patterns();
const std::vector<std::string>& allowed_page_commands();
std::vector<Capability> capabilities();

// The whole context, with `assets` as its asset set.
platform::shell::ShellContext generate_context(AssetProvider assets);

}  // namespace velmora::shell
