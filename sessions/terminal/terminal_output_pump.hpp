// The output pump of one terminal session, on a thread of its own: every read of the pseudo-terminal
// becomes one "ssh-data" event; at the end it waits for the program and, when the session ended by
// itself (its entry is still its own), removes it, quits XQuartz if that was asked for and no X11 session
// remains, and emits "ssh-ended". Both events go to the window that started the session, never to others.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/host/host_paths.hpp"
#include "platform/pty/pty.hpp"
#include "platform/shell/shell.hpp"

namespace velmora::sessions::terminal {

inline constexpr std::size_t kReadSize = 8192;
inline constexpr std::string_view kSshDataEvent = "ssh-data";
inline constexpr std::string_view kSshEndedEvent = "ssh-ended";

// Payloads, compact, keys in this order: {"profileId":"…","data":[27,91,…]} and {"profileId":"…"}.
class SshDataPayload {
public:
    explicit SshDataPayload(std::string_view profile_id);
    // The payload for these bytes; the text is reused from one read to the next.
    const std::string& write(std::span<const std::uint8_t> bytes);

private:
    std::size_t prefix_size_;
    std::string text_;
};
std::string ssh_ended_payload(std::string_view profile_id);

// Sends an already written payload through the shell to the session's own window.
tl::expected<void, std::string> emit_payload(platform::shell::Shell& app, const std::string& window,
                                             std::string_view event, const std::string& payload);

struct PumpStart {
    platform::shell::Shell* app;  // the application handle lives as long as the process
    std::string profile_id;
    std::unique_ptr<platform::pty::PtyReader> reader;
    std::unique_ptr<platform::pty::Child> child;
    std::uint64_t generation = 0;
    bool close_xquartz = false;
    platform::host::HostPaths paths;  // where the XQuartz quit request is sent
    // The window that started the session: its output and end go there alone, so that another window
    // that is slow or hung holds none of it back.
    std::string window;
};

// The thread body.
void terminal_output_pump(PumpStart start);

}  // namespace velmora::sessions::terminal
