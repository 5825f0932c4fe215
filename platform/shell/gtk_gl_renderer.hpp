#pragma once

#include <optional>
#include <string>

namespace velmora::platform::shell::gtk {

// The GL renderer text of the device the web engine's web processes draw with: Mesa's surfaceless platform,
// which a web process uses when it is handed no GPU, and which picks the GPU when there is one; else the
// first EGL device. None when no GL context could be made. Makes and ends a GL context of its own (about a
// tenth of a second with a software rasteriser), so it runs off the main thread, before any web view exists.
std::optional<std::string> default_gl_renderer();

}  // namespace velmora::platform::shell::gtk
