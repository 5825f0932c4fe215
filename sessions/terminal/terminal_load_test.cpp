// Ten sessions at once, each printing 32 MiB: what every session's events carry hashes the same as what
// its program printed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>

#include "sessions/terminal/terminal_sessions.hpp"
#include "sessions/terminal/terminal_test_support.hpp"
#include "sessions/terminal/testdata/flood_stream.hpp"

namespace velmora::sessions::terminal {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using testing_support::FloodStream;
using testing_support::Fnv1a;

constexpr std::uint64_t kBytesPerSession = 32ull << 20;
constexpr int kSessions = 10;

// Hashes each session's output as it arrives instead of keeping it.
class HashingShell final : public TestShell {
  public:
    HashingShell() { state().manage(std::make_shared<SshSessions>()); }

    // Every session's events go to its own window; which one plays no part here.
    tl::expected<void, std::string> emit_text_to(const std::string&, const std::string& event,
                                                 std::string payload) override {
        return emit_text(event, std::move(payload));
    }
    // Read by hand: the payloads of this test are large, and a JSON reader would be what it measures.
    tl::expected<void, std::string> emit_text(const std::string& event, std::string payload) override {
        const std::string head = "{\"profileId\":\"";
        if (payload.rfind(head, 0) != 0) return tl::unexpected("unexpected payload " + payload.substr(0, 40));
        const auto id_end = payload.find('"', head.size());
        const std::string id = payload.substr(head.size(), id_end - head.size());
        if (event == kSshEndedEvent) {
            std::lock_guard lock(mutex_);
            ++ended_[id];
            changed_.notify_all();
            return {};
        }
        const std::vector<std::uint8_t> bytes = payload_bytes(payload);
        std::lock_guard lock(mutex_);
        hashes_[id].add(bytes.data(), bytes.size());
        max_read_ = std::max(max_read_, bytes.size());
        return {};
    }

    bool wait_ended(std::size_t sessions, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ended_.size() >= sessions; });
    }
    Fnv1a hash(const std::string& id) {
        std::lock_guard lock(mutex_);
        return hashes_[id];
    }
    int ended(const std::string& id) {
        std::lock_guard lock(mutex_);
        return ended_[id];
    }
    std::size_t max_read() {
        std::lock_guard lock(mutex_);
        return max_read_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Fnv1a> hashes_;
    std::map<std::string, int> ended_;
    std::size_t max_read_ = 0;
};

Fnv1a printed(std::uint64_t seed) {
    FloodStream stream(seed);
    Fnv1a hash;
    std::vector<std::uint8_t> buf(65536);
    for (std::uint64_t left = kBytesPerSession; left > 0;) {
        std::size_t n = std::min<std::uint64_t>(left, buf.size());
        stream.fill(buf.data(), n);
        hash.add(buf.data(), n);
        left -= n;
    }
    return hash;
}

TEST(TerminalLoad, TenSessionsOf32MiBEachArriveWhole) {
    TempFolder dir;
    platform::host::HostPaths paths;
    // The "ssh" of these sessions prints the stream seeded by its destination, the profile's host.
    paths.ssh = dir.write("ssh",
                          "#!/bin/sh\nfor last; do :; done\nexec '" + std::string(VELMORA_FLOOD_PROGRAM) +
                              "' \"$last\" " + std::to_string(kBytesPerSession) + "\n",
                          true);
    TerminalHost host{.paths = &paths, .pause = sleep_pause};
    // Pumps hold the application handle for the life of the process.
    static HashingShell* const app = new HashingShell();
    HashingShell& shell = *app;

    std::vector<std::string> ids;
    for (int i = 1; i <= kSessions; ++i) {
        auto profile = terminal_profile(profiles::ConnectionProtocol::Ssh, "load-" + std::to_string(i));
        profile.host = std::to_string(i);
        ids.push_back(profile.id);
        auto started = start_ssh_session(shell, profile, 80, 24, kTestWindow, host);
        ASSERT_TRUE(started) << started.error();
    }
    // Meanwhile: what each program prints.
    std::vector<Fnv1a> expected;
    for (int i = 1; i <= kSessions; ++i) expected.push_back(printed(static_cast<std::uint64_t>(i)));

    ASSERT_TRUE(shell.wait_ended(kSessions, 600s)) << "not every session ended";
    for (int i = 0; i < kSessions; ++i) {
        SCOPED_TRACE(ids[i]);
        const Fnv1a got = shell.hash(ids[i]);
        EXPECT_EQ(got.count, kBytesPerSession);
        EXPECT_EQ(got.value, expected[i].value);
        EXPECT_EQ(shell.ended(ids[i]), 1);
    }
    EXPECT_LE(shell.max_read(), kReadSize);
}

}  // namespace
}  // namespace velmora::sessions::terminal
