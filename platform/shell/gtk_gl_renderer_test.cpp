#include "platform/shell/gtk_gl_renderer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velmora::platform::shell::gtk {
namespace {

// The read makes and ends a GL context of its own. A software rasteriser starts a pool of threads for it;
// ending the display must end them too, or they would stay in the application for its whole life.
TEST(GlRenderer, ReadEndsWhatItStarted) {
    const auto renderer = default_gl_renderer();
    ASSERT_TRUE(renderer) << "no GL context could be made (Mesa's surfaceless platform is expected here)";
    EXPECT_FALSE(renderer->empty());
    std::string threads;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        threads += name + " ";
    }
    EXPECT_EQ(threads.find("llvmpipe"), std::string::npos) << threads;
}

}  // namespace
}  // namespace velmora::platform::shell::gtk
