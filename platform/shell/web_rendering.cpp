#include "platform/shell/web_rendering.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace velmora::platform::shell {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Renderer texts of GL on the processor: Mesa's llvmpipe, softpipe and old swrast ("Software Rasterizer"),
// lavapipe under zink, Google's SwiftShader, and WARP under Mesa's D3D12 driver (WSL without a GPU).
// "LLVM" alone is no mark of one: AMD's GPUs name the LLVM version of their shader compiler too.
constexpr std::array kSoftwareMarks = {
    std::string_view("llvmpipe"), std::string_view("softpipe"),    std::string_view("software rasterizer"),
    std::string_view("lavapipe"), std::string_view("swiftshader"), std::string_view("microsoft basic render"),
    std::string_view("swrast"),
};

}  // namespace

Compositing compositing_for_renderer(std::optional<std::string_view> renderer) {
    if (!renderer) return Compositing::EngineDefault;
    const std::string text = lower(*renderer);
    for (auto mark : kSoftwareMarks) {
        if (text.find(mark) != std::string::npos) return Compositing::Off;
    }
    return Compositing::EngineDefault;
}

}  // namespace velmora::platform::shell
