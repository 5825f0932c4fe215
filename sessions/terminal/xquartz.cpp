/*
 * Opens XQuartz through the host's open program, then polls launchctl for the DISPLAY variable
 * until it gives a non-empty value or the tries run out; quitting sends an AppleScript quit
 * through osascript without waiting for it.
 */
#include "sessions/terminal/xquartz.hpp"

#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/host/child_process.hpp"
#include "profiles/error_text.hpp"
#include "profiles/utf8.hpp"
#include "profiles/text_rules.hpp"

namespace velmora::sessions::terminal {

namespace host = platform::host;

void sleep_pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

tl::expected<std::string, std::string> start_xquartz(const host::HostPaths& paths, const Pause& pause) {
    // The first candidate that is a directory wins; a candidate whose check fails counts as
    // absent.
    const std::filesystem::path* folder = nullptr;
    for (const auto& candidate : paths.xquartz_folders) {
        std::error_code ec;
        if (std::filesystem::is_directory(candidate, ec)) {
            folder = &candidate;
            break;
        }
    }
    if (folder == nullptr) return tl::unexpected(std::string(keys::kXquartzNotInstalled));

    // Hidden and without coming to the front; whether it worked shows in the display query below.
    auto opened = host::spawn_unwaited({.program = paths.open, .arguments = {"-g", "-j", folder->string()}});
    if (!opened) return tl::unexpected(profiles::keyed_error_io(keys::kXquartzStart, opened.error()));

    // At 20 tries with a 250 ms pause after each failed one, the last included, a caller waits
    // about five seconds plus query time before kXquartzNotReady.
    for (int attempt = 0; attempt < kDisplayTries; ++attempt) {
        auto answer = host::run_and_collect(paths.launchctl, {"getenv", "DISPLAY"});
        // A failed query, a non-zero exit and a blank answer all count alike as not ready yet.
        if (answer && answer->status.success()) {
            const std::string text = profiles::utf8_lossy(answer->output);
            std::string display(profiles::trim(text));
            if (!display.empty()) return display;
        }
        pause(kDisplayPause);
    }
    return tl::unexpected(std::string(keys::kXquartzNotReady));
}

void quit_xquartz(const host::HostPaths& paths) {
    auto started = host::spawn_unwaited(
        {.program = paths.osascript, .arguments = {"-e", "tell application id \"org.xquartz.X11\" to quit"}});
    (void)started;
}

}  // namespace velmora::sessions::terminal
