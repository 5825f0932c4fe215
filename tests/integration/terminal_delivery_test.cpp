// Terminal output through the headless shell to a window that stops reading: the output pump waits for
// it, this process's memory stays where it was, and once the window reads again every byte arrives in
// order. The main window, which listens for no output, receives none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/shell/headless_shell.hpp"
#include "sessions/terminal/ssh_sessions.hpp"
#include "sessions/terminal/terminal_sessions.hpp"
#include "sessions/terminal/terminal_test_support.hpp"
#include "sessions/terminal/testdata/flood_stream.hpp"

namespace velmora::sessions::terminal {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using platform::shell::HeadlessShell;
using platform::shell::Json;
using testing_support::FloodStream;
using testing_support::Fnv1a;

constexpr std::uint64_t kPrinted = 64ull << 20;
constexpr auto kTerminalWindow = "ssh-flood";

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A page that takes in each event at once while it reads, and keeps it untaken while it does not.
class Page final : public platform::shell::HeadlessObserver {
  public:
    void on_page_event(const std::string& label, std::uint64_t sequence, const std::string& event,
                       const std::string& payload) override {
        std::lock_guard lock(mutex_);
        if (label != kTerminalWindow) {
            ++elsewhere_;
            return;
        }
        if (event == kSshEndedEvent) {
            ended_ = true;
        } else {
            add_bytes(payload);
        }
        ++events_;
        reading_ ? shell_->deliver_event_taken(label, sequence) : untaken_.push_back(sequence);
        changed_.notify_all();
    }

    void attach(HeadlessShell& shell) { shell_ = &shell; }

    void set_reading(bool reading) {
        std::vector<std::uint64_t> untaken;
        {
            std::lock_guard lock(mutex_);
            reading_ = reading;
            if (reading) untaken.swap(untaken_);
        }
        for (auto sequence : untaken) shell_->deliver_event_taken(kTerminalWindow, sequence);
    }

    // Waits until no event has come for `quiet`; false when that took longer than `limit`.
    bool wait_quiet(std::chrono::milliseconds quiet, std::chrono::seconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto seen = events_;
            changed_.wait_for(lock, quiet, [&] { return events_ != seen; });
            if (events_ == seen) return true;
            if (std::chrono::steady_clock::now() > until) return false;
        }
    }
    bool wait_ended(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ended_; });
    }

    Fnv1a hash() {
        std::lock_guard lock(mutex_);
        return hash_;
    }
    std::size_t untaken() {
        std::lock_guard lock(mutex_);
        return untaken_.size();
    }
    int elsewhere() {
        std::lock_guard lock(mutex_);
        return elsewhere_;
    }

  private:
    void add_bytes(const std::string& payload) {
        const auto bytes = payload_bytes(payload);
        hash_.add(bytes.data(), bytes.size());
    }

    HeadlessShell* shell_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reading_ = true;
    bool ended_ = false;
    std::uint64_t events_ = 0;
    int elsewhere_ = 0;
    std::vector<std::uint64_t> untaken_;
    Fnv1a hash_;
};

Fnv1a printed(std::uint64_t seed) {
    FloodStream stream(seed);
    Fnv1a hash;
    std::vector<std::uint8_t> buf(65536);
    for (std::uint64_t left = kPrinted; left > 0;) {
        const std::size_t n = std::min<std::uint64_t>(left, buf.size());
        stream.fill(buf.data(), n);
        hash.add(buf.data(), n);
        left -= n;
    }
    return hash;
}

void page_command(HeadlessShell& shell, const std::string& label, const std::string& command,
                  const Json& args) {
    std::promise<bool> done;
    shell.deliver_page_command(label, command, args, [&](bool ok, const Json&) { done.set_value(ok); });
    ASSERT_TRUE(done.get_future().get()) << command << " from " << label;
}

TEST(TerminalDelivery, APageThatStopsReadingHoldsUpThePumpAndLaterGetsEveryByte) {
    TempFolder dir;
    platform::host::HostPaths paths;
    paths.ssh = dir.write(
        "ssh",
        "#!/bin/sh\nexec '" + std::string(VELMORA_FLOOD_PROGRAM) + "' 7 " + std::to_string(kPrinted) + "\n",
        true);
    TerminalHost host{.paths = &paths, .pause = sleep_pause};

    platform::shell::ShellSetup setup;
    setup.state->manage(std::make_shared<SshSessions>());
    for (const char* label : {"main", kTerminalWindow}) {
        platform::shell::WindowSettings window;
        window.label = label;
        setup.context.windows.push_back(window);
    }
    setup.context.capabilities = {{{"*"}, {"event.listen", "event.unlisten"}}};
    // Pumps hold the application handle for the life of the process.
    static auto* const shell = new HeadlessShell(std::move(setup), std::nullopt);
    auto page = std::make_shared<Page>();
    page->attach(*shell);
    shell->add_observer(page);
    std::thread([] { shell->run_loop(); }).detach();

    page_command(*shell, "main", "event.listen", {{"event", "deep-link-connect"}});
    page_command(*shell, kTerminalWindow, "event.listen", {{"event", "ssh-data"}});
    page_command(*shell, kTerminalWindow, "event.listen", {{"event", "ssh-ended"}});

    page->set_reading(false);
    auto profile = terminal_profile(profiles::ConnectionProtocol::Ssh, "flood");
    auto started = start_ssh_session(*shell, profile, 80, 24, host);
    ASSERT_TRUE(started) << started.error();

    // The page holds what it was sent; the pump stops once the window's bound is reached.
    ASSERT_TRUE(page->wait_quiet(1s, 30s));
    const std::size_t held = page->untaken();
    EXPECT_GT(held, 0u);
    EXPECT_LE(shell->events().bytes_in_flight(kTerminalWindow), 5u << 20);
    const std::size_t resident = resident_bytes();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(page->untaken(), held) << "the pump went on while the window did not read";
    EXPECT_LT(resident_bytes(), resident + (8u << 20)) << "memory grew while the window did not read";
    EXPECT_LT(page->hash().count, kPrinted / 4);

    page->set_reading(true);
    const Fnv1a expected = printed(7);
    ASSERT_TRUE(page->wait_ended(300s)) << "the session did not end once the window read again";
    EXPECT_EQ(page->hash().count, kPrinted);
    EXPECT_EQ(page->hash().value, expected.value);
    EXPECT_EQ(page->elsewhere(), 0) << "the main window received terminal output";
}

}  // namespace
}  // namespace velmora::sessions::terminal
