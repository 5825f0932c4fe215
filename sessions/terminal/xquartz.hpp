// XQuartz for X11 forwarding: started (hidden) before an ssh session with X11 forwarding, asked for the
// DISPLAY that ssh needs, and asked to quit when the last such session that wanted it ends by itself.
// Both talk to XQuartz only through the system programs named in the host-paths table.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <tl/expected.hpp>

#include "platform/host/host_paths.hpp"
#include "sessions/terminal/terminal_keys.hpp"

namespace velmora::sessions::terminal {

inline constexpr int kDisplayTries = 20;
inline constexpr std::chrono::milliseconds kDisplayPause{250};

// How the display query pauses between tries; tests count the pauses instead of sleeping through them.
using Pause = std::function<void(std::chrono::milliseconds)>;
void sleep_pause(std::chrono::milliseconds duration);

// Opens XQuartz and gives its DISPLAY (trimmed, never empty) or an error text. Blocks its caller for up
// to twenty display queries with a pause after each failed one.
tl::expected<std::string, std::string> start_xquartz(const platform::host::HostPaths& paths,
                                                     const Pause& pause = sleep_pause);

// Starts the quit request and returns at once; a request that cannot be started is dropped.
void quit_xquartz(const platform::host::HostPaths& paths);

}  // namespace velmora::sessions::terminal
