#pragma once

#include <optional>
#include <string_view>

namespace velmora::platform::shell {

// How the desktop shell's web views put their pages on the screen.
enum class Compositing {
    // The web engine's own choice: every page is drawn in layers that the engine composites with GL.
    EngineDefault,
    // Each page is drawn in one piece on the processor, the layers never reach GL.
    Off,
};

// `renderer` is the GL renderer text (GL_RENDERER) of the device the web engine would composite on, none when
// no GL context could be made there. A rasteriser that runs on the processor turns compositing off: it
// composites a terminal window with scrollback at a few frames a second. With a real GPU, or when the
// renderer is not known, the engine keeps its own choice.
Compositing compositing_for_renderer(std::optional<std::string_view> renderer);

}  // namespace velmora::platform::shell
