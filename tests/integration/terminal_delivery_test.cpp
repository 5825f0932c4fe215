// Terminal output through the headless shell to a window that stops reading: the output pump waits for
// it, this process's memory stays where it was, and once the window reads again every byte arrives in
// order. The main window, which listens for no output, receives none. A second terminal window's session
// goes on at its own pace while the first window reads nothing.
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

// The page of window `label`: takes in each event at once while it reads, and keeps it untaken while it
// does not.
class Page final : public platform::shell::HeadlessObserver {
  public:
    explicit Page(std::string label) : label_(std::move(label)) {}

    void on_page_event(const std::string& label, std::uint64_t sequence, const std::string& event,
                       const std::string& payload) override {
        std::lock_guard lock(mutex_);
        if (label != label_) return;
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
        for (auto sequence : untaken) shell_->deliver_event_taken(label_, sequence);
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
    std::uint64_t events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    void add_bytes(const std::string& payload) {
        const auto bytes = payload_bytes(payload);
        hash_.add(bytes.data(), bytes.size());
    }

    const std::string label_;
    HeadlessShell* shell_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reading_ = true;
    bool ended_ = false;
    std::uint64_t events_ = 0;
    std::vector<std::uint64_t> untaken_;
    Fnv1a hash_;
};

Fnv1a printed(std::uint64_t seed, std::uint64_t size = kPrinted) {
    FloodStream stream(seed);
    Fnv1a hash;
    std::vector<std::uint8_t> buf(65536);
    for (std::uint64_t left = size; left > 0;) {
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

// A headless shell with a window per label, each with its page listening for the terminal events (the
// main window for none), running on a thread of its own. Pumps hold the application handle for the life of
// the process, so the shell is never destroyed.
HeadlessShell& shell_with_pages(const std::vector<std::shared_ptr<Page>>& pages,
                                const std::vector<std::string>& terminal_windows) {
    platform::shell::ShellSetup setup;
    setup.state->manage(std::make_shared<SshSessions>());
    std::vector<std::string> labels = {"main"};
    labels.insert(labels.end(), terminal_windows.begin(), terminal_windows.end());
    for (const auto& label : labels) {
        platform::shell::WindowSettings window;
        window.label = label;
        setup.context.windows.push_back(window);
    }
    setup.context.capabilities = {{{"*"}, {"event.listen", "event.unlisten"}}};
    auto* shell = new HeadlessShell(std::move(setup), std::nullopt);
    for (const auto& page : pages) {
        page->attach(*shell);
        shell->add_observer(page);
    }
    std::thread([shell] { shell->run_loop(); }).detach();
    page_command(*shell, "main", "event.listen", {{"event", "deep-link-connect"}});
    for (const auto& label : terminal_windows) {
        page_command(*shell, label, "event.listen", {{"event", "ssh-data"}});
        page_command(*shell, label, "event.listen", {{"event", "ssh-ended"}});
    }
    return *shell;
}

// A fake ssh that prints `size` bytes of the flood stream of `seed` and exits.
TerminalHost flood_host(TempFolder& dir, platform::host::HostPaths& paths, std::uint64_t seed,
                        std::uint64_t size) {
    paths.ssh = dir.write("ssh-" + std::to_string(seed),
                          "#!/bin/sh\nexec '" + std::string(VELMORA_FLOOD_PROGRAM) + "' " +
                              std::to_string(seed) + " " + std::to_string(size) + "\n",
                          true);
    return TerminalHost{.paths = &paths, .pause = sleep_pause};
}

TEST(TerminalDelivery, APageThatStopsReadingHoldsUpThePumpAndLaterGetsEveryByte) {
    TempFolder dir;
    platform::host::HostPaths paths;
    TerminalHost host = flood_host(dir, paths, 7, kPrinted);
    auto page = std::make_shared<Page>(kTerminalWindow);
    auto main = std::make_shared<Page>("main");
    HeadlessShell* shell = &shell_with_pages({page, main}, {kTerminalWindow});

    page->set_reading(false);
    auto profile = terminal_profile(profiles::ConnectionProtocol::Ssh, "flood");
    auto started = start_ssh_session(*shell, profile, 80, 24, kTerminalWindow, host);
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
    EXPECT_EQ(main->events(), 0u) << "the main window received terminal output";
}

TEST(TerminalDelivery, AWindowThatReadsNothingHoldsBackNoOtherWindowsSession) {
    constexpr auto kHeld = "ssh-held";
    constexpr auto kReading = "ssh-reading";
    constexpr std::uint64_t kSecond = 16ull << 20;
    TempFolder dir;
    platform::host::HostPaths held_paths, reading_paths;
    TerminalHost held_host = flood_host(dir, held_paths, 11, kPrinted);
    TerminalHost reading_host = flood_host(dir, reading_paths, 12, kSecond);
    auto held = std::make_shared<Page>(kHeld);
    auto reading = std::make_shared<Page>(kReading);
    auto main = std::make_shared<Page>("main");
    HeadlessShell& shell = shell_with_pages({held, reading, main}, {kHeld, kReading});

    held->set_reading(false);
    auto first = start_ssh_session(shell, terminal_profile(profiles::ConnectionProtocol::Ssh, "held"), 80, 24,
                                   kHeld, held_host);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(held->wait_quiet(1s, 30s));
    const std::size_t untaken = held->untaken();
    ASSERT_GT(untaken, 0u);

    // Both windows listen for the same events; the second's output must not wait on the first's bound.
    auto second = start_ssh_session(shell, terminal_profile(profiles::ConnectionProtocol::Ssh, "reading"), 80,
                                    24, kReading, reading_host);
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(reading->wait_ended(120s)) << "the second window's session was held back by the first window";
    EXPECT_EQ(reading->hash().count, kSecond);
    EXPECT_EQ(reading->hash().value, printed(12, kSecond).value);
    EXPECT_EQ(held->untaken(), untaken) << "the first window got output while it read nothing";

    held->set_reading(true);
    ASSERT_TRUE(held->wait_ended(300s)) << "the first session did not end once its window read again";
    EXPECT_EQ(held->hash().count, kPrinted);
    EXPECT_EQ(held->hash().value, printed(11).value);
    EXPECT_EQ(main->events(), 0u) << "the main window received terminal output";
}

}  // namespace
}  // namespace velmora::sessions::terminal
