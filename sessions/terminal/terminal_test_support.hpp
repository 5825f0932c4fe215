// Helpers shared by the terminal tests: a temporary folder of fake programs, profiles, and reading the
// output and end of a session back from the recorded events.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/testing/test_shell.hpp"
#include "profiles/remote_profile.hpp"
#include "sessions/terminal/ssh_sessions.hpp"
#include "sessions/terminal/terminal_output_pump.hpp"
#include "sessions/terminal/terminal_sessions.hpp"

namespace velmora::sessions::terminal::testing {

namespace fs = std::filesystem;
using Json = platform::shell::Json;
using platform::shell::testing::TestShell;
using Event = platform::shell::testing::RecordedEvent;

// The window the tests' sessions are started from; their events go to it alone.
inline constexpr const char* kTestWindow = "ssh-test-window";

// Output pumps hold the application handle for the life of the process, as they do in the application;
// a test's shell therefore never goes away.
inline TestShell& new_test_shell() {
    return platform::shell::testing::process_shell(std::make_shared<SshSessions>());
}

class TempFolder {
  public:
    TempFolder() {
        static std::atomic<int> counter{0};
        path_ = fs::temp_directory_path() /
                ("velmora-terminal-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

    fs::path write(const std::string& name, const std::string& text, bool executable = false) const {
        fs::path file = path_ / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        if (executable) fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                  fs::perms::others_read | fs::perms::others_exec);
        return file;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    fs::path path_;
};

inline profiles::RemoteProfile terminal_profile(profiles::ConnectionProtocol protocol, std::string id) {
    profiles::RemoteProfile p;
    p.id = std::move(id);
    p.name = "Test " + p.id;
    p.protocol = protocol;
    p.host = "example.test";
    p.ssh_port = 2222;
    return p;
}

// Everything the pump sent for `id`: the output bytes in order, the number of data events, the number
// of end events, whether the end came after every output event, and the events sent anywhere but to the
// window that started the session (to another window, or to every window).
struct SessionEvents {
    std::string bytes;
    std::vector<std::size_t> reads;
    int ended = 0;
    bool ended_last = true;
    int elsewhere = 0;
};

inline SessionEvents session_events(const std::vector<Event>& events, const std::string& id) {
    SessionEvents s;
    for (const auto& e : events) {
        Json payload = Json::parse(e.payload);
        if (payload.at("profileId") != id) continue;
        if (e.page != kTestWindow) ++s.elsewhere;
        if (e.name == kSshDataEvent) {
            if (s.ended > 0) s.ended_last = false;
            const auto& data = payload.at("data");
            s.reads.push_back(data.size());
            for (const auto& b : data) s.bytes.push_back(static_cast<char>(b.get<int>()));
        } else if (e.name == kSshEndedEvent) {
            ++s.ended;
        }
    }
    return s;
}

inline bool wait_for_output(TestShell& shell, const std::string& id, const std::string& needle,
                            std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return shell.wait_for(
        [&](const std::vector<Event>& ev) { return session_events(ev, id).bytes.find(needle) != std::string::npos; },
        limit);
}

inline bool wait_for_end(TestShell& shell, const std::string& id,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return shell.wait_for([&](const std::vector<Event>& ev) { return session_events(ev, id).ended > 0; }, limit);
}

// Bounded wait until process `pid` has been reaped (its /proc entry is gone).
inline bool wait_for_reaped(int pid, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (fs::exists("/proc/" + std::to_string(pid))) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The bytes of an ssh-data payload text, read by hand from its data array: with payloads of many MiB a
// JSON reader would be what a test spends its time on.
inline std::vector<std::uint8_t> payload_bytes(const std::string& payload) {
    std::vector<std::uint8_t> bytes;
    unsigned value = 0;
    for (std::size_t i = payload.find("\"data\":[") + 8; i < payload.size(); ++i) {
        const char c = payload[i];
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<unsigned>(c - '0');
        } else {
            bytes.push_back(static_cast<std::uint8_t>(value));
            value = 0;
            if (c == ']') break;
        }
    }
    return bytes;
}

inline std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes `bytes` to the session of `id` and waits (bounded) for the write's answer; a write that is never
// answered reads as a failure.
inline Outcome write_and_wait(TestShell& shell, const std::string& id, std::span<const std::uint8_t> bytes,
                              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto answer = std::make_shared<std::promise<Outcome>>();
    auto future = answer->get_future();
    write_ssh_session(shell, id, std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                      [answer](const Outcome& outcome) { answer->set_value(outcome); });
    if (future.wait_for(limit) != std::future_status::ready) return tl::unexpected(std::string("no answer"));
    return future.get();
}

}  // namespace velmora::sessions::terminal::testing
