// Shared by the RDP tests: a temporary folder, a valid RDP profile, the test shell with the session
// registry, and small file helpers.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/testing/test_shell.hpp"
#include "profiles/remote_profile.hpp"
#include "sessions/session_registry.hpp"

namespace velmora::sessions::rdp::testing {

namespace fs = std::filesystem;

// For tests whose client must be seen ending within the launch's early-exit window: wide enough for a
// client started under the sanitizers on a loaded machine.
inline constexpr int kSlowMachineEarlyExitWaitMs = 3000;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "velmora-rdp-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A profile that passes validation as RDP, with every optional argument off.
inline profiles::RemoteProfile rdp_profile(std::string id = "p-1") {
    profiles::RemoteProfile p;
    p.id = std::move(id);
    p.name = "Office";
    p.host = "winhost";
    p.rdp_tcp_port = 3389;
    p.rdp_udp_port = 3389;
    p.auto_reconnect = false;
    p.resize_behavior = profiles::ResizeBehavior::Fixed;
    p.updated_at = "2026-01-01T00:00:00Z";
    return p;
}

// True when `text` is a time stamp as /bin/date writes it for the session log: "2025-03-01 14:05:09 +0100".
inline bool is_date_stamp(std::string_view text) {
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd sdddd";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = text[i];
        const bool ok = shape[i] == 'd' ? (c >= '0' && c <= '9') : shape[i] == 's' ? (c == '+' || c == '-') : c == shape[i];
        if (!ok) return false;
    }
    return true;
}

// `text` with every time stamp written as "<T>", so a log can be compared whole.
inline std::string mask_stamps(std::string_view text) {
    constexpr std::size_t kStamp = 25;
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (i + kStamp <= text.size() && is_date_stamp(text.substr(i, kStamp))) {
            out += "<T>";
            i += kStamp;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Polls `done` every 10 ms for up to `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The commands and the waiters reach only the session registry of the managed state.
using platform::shell::testing::TestShell;

inline Sessions& registry(TestShell& app) {
    return app.state().get<Sessions>();
}

inline bool registered(TestShell& app, const std::string& id) {
    std::lock_guard lock(registry(app).mutex);
    return registry(app).by_profile.count(id) != 0;
}

// A test shell with an empty session registry. Waiters and bridges outlive a test's objects until their
// client has ended, so the shell lives for the process.
inline TestShell& new_sessions_shell() {
    return platform::shell::testing::process_shell(std::make_shared<Sessions>());
}

// The pieces of `text` that end with `separator` (a last piece without one included).
inline std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string_view::npos; start = end + 1) {
        parts.emplace_back(text.substr(start, end - start));
    }
    if (start < text.size()) parts.emplace_back(text.substr(start));
    return parts;
}

// The one shell of an RDP test program.
inline TestShell& process_shell() {
    static TestShell& shell = new_sessions_shell();
    return shell;
}

}  // namespace velmora::sessions::rdp::testing
