/*
 * Checks which GL renderer texts turn compositing off. Processor rasterisers are matched by name,
 * in any case and even when wrapped by zink or ANGLE. GPU texts keep the engine's choice,
 * including AMD texts that name LLVM and virgl or D3D12 texts that pass a real GPU on. An empty or
 * absent renderer also keeps the engine's choice.
 */
#include "platform/shell/web_rendering.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::platform::shell {
namespace {

TEST(CompositingForRenderer, OffOnlyForRasterisersThatRunOnTheProcessor) {
    struct Case {
        const char* name;
        // Absent stands for no GL context at all. That is a different case from an empty text,
        // though both give EngineDefault.
        std::optional<std::string_view> renderer;
        Compositing expected;
    } cases[] = {
        {"llvmpipe", "llvmpipe (LLVM 15.0.6, 256 bits)", Compositing::Off},
        {"llvmpipe, other width", "llvmpipe (LLVM 19.1.7, 128 bits)", Compositing::Off},
        {"softpipe", "softpipe", Compositing::Off},
        {"old Mesa swrast", "Software Rasterizer", Compositing::Off},
        {"zink on lavapipe", "zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))",
         Compositing::Off},
        {"lavapipe named", "zink (lavapipe)", Compositing::Off},
        {"SwiftShader through ANGLE",
         "ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver-5.0.0)",
         Compositing::Off},
        {"WARP under WSL", "D3D12 (Microsoft Basic Render Driver)", Compositing::Off},
        {"upper case", "LLVMPIPE (LLVM 15.0.6, 256 bits)", Compositing::Off},
        {"Intel", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Compositing::EngineDefault},
        {"AMD names its LLVM", "AMD Radeon RX 6800 (navi21, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)",
         Compositing::EngineDefault},
        {"AMD radeonsi, older text", "AMD RENOIR (LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)",
         Compositing::EngineDefault},
        {"NVIDIA", "NVIDIA GeForce RTX 3060/PCIe/SSE2", Compositing::EngineDefault},
        {"nouveau", "NVE7", Compositing::EngineDefault},
        {"virgl passes the host's GPU on", "virgl (Mesa Intel(R) UHD Graphics 620 (KBL GT2))",
         Compositing::EngineDefault},
        {"WSL with a GPU", "D3D12 (NVIDIA GeForce RTX 3060)", Compositing::EngineDefault},
        {"Apple under Asahi", "Apple M1 (G13G B1)", Compositing::EngineDefault},
        {"empty text", "", Compositing::EngineDefault},
        {"no GL context", std::nullopt, Compositing::EngineDefault},
    };
    // The table mixes software texts, which must give Off, with GPU texts, which must give
    // EngineDefault. For example, "AMD RENOIR (LLVM 15.0.6, …)" contains "llvm" but no listed
    // mark, so compositing stays on.
    for (const auto& c : cases) {
        // The case name is reported on failure, because the renderer texts are long and several
        // look alike.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compositing_for_renderer(c.renderer), c.expected);
    }
}

}  // namespace
}  // namespace velmora::platform::shell
