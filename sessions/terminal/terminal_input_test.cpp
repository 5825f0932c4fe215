// A session's input against programs that read late or never: writes are handed over without waiting,
// go out whole and in order, and a write that waits ends with its session, its thread with it.
#include "sessions/terminal/terminal_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <numeric>
#include <regex>

#include "sessions/terminal/terminal_sessions.hpp"
#include "sessions/terminal/terminal_test_support.hpp"

namespace velmora::sessions::terminal {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using profiles::ConnectionProtocol;

// The answers of writes, by the order they were handed over, as they come.
class Answers {
  public:
    WriteDone next() {
        const std::size_t index = handed_++;
        return [this, index](const Outcome& outcome) {
            std::lock_guard lock(mutex_);
            order_.push_back(index);
            texts_.push_back(outcome ? "" : outcome.error());
            arrived_.notify_all();
        };
    }
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = 60s) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return order_.size() >= count; });
    }
    std::vector<std::size_t> order() {
        std::lock_guard lock(mutex_);
        return order_;
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }

  private:
    std::size_t handed_ = 0;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::size_t> order_;
    std::vector<std::string> texts_;
};

// The threads of this process that write a session's input.
int input_threads() {
    int n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name == "pty-input";
    }
    return n;
}

bool wait_for_no_input_threads() {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (input_threads() != 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// An ssh stand-in in raw mode that says "ready", then reads nothing until the file `go` exists, then
// does `then` (the input read into `out`, or an end).
struct LateReader {
    TempFolder dir;
    platform::host::HostPaths paths;
    TerminalHost host;
    TestShell& shell = new_test_shell();
    profiles::RemoteProfile profile;

    LateReader(const std::string& id, const std::string& then)
        : profile(terminal_profile(ConnectionProtocol::Ssh, id)) {
        const std::string d = dir.path().string();
        paths.ssh = dir.write("bin/ssh",
                              "#!/bin/sh\ncd '" + d +
                                  "' || exit 1\nstty raw -echo\necho pid $$ ready\nwhile [ ! -e '" + d +
                                  "/go' ]; do sleep 0.02; done\n" + then + "\n",
                              true);
        host.paths = &paths;
        auto started = start_ssh_session(shell, profile, 80, 24, kTestWindow, host);
        EXPECT_TRUE(started) << (started ? "" : started.error());
        EXPECT_TRUE(wait_for_output(shell, profile.id, "ready"));
        std::smatch m;
        const std::string first = session_events(shell.events(), profile.id).bytes;
        if (std::regex_search(first, m, std::regex("pid (\\d+)"))) pid = std::stoi(m[1]);
    }
    void go() { dir.write("go", ""); }
    void write(std::vector<std::uint8_t> bytes, WriteDone done) {
        write_ssh_session(shell, profile.id, std::move(bytes), std::move(done));
    }
    int pid = 0;
};

std::vector<std::uint8_t> filled(std::size_t size, char first) {
    std::vector<std::uint8_t> bytes(size);
    // A pattern that shifts from one write to the next, so a byte out of place shows.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + (i % 23));
    return bytes;
}

TEST(TerminalInput, WritesHandedOverBackToBackArriveWholeAndInOrder) {
    constexpr std::size_t kMiB = 1024 * 1024;
    const std::vector<std::vector<std::size_t>> orders = {
        {1, 4096, kMiB}, {kMiB, 1, 4096}, {4096, kMiB, 1, kMiB}};
    for (const auto& sizes : orders) {
        std::string name;
        for (auto size : sizes) name += std::to_string(size) + " ";
        SCOPED_TRACE(name);
        LateReader reader("order-" + std::to_string(sizes.front()) + "-" + std::to_string(sizes.size()),
                          "exec cat > out");
        Answers answers;
        std::string expected;
        char first = 'a';
        for (auto size : sizes) {
            auto bytes = filled(size, first);
            first = static_cast<char>(first + 1);
            expected.append(bytes.begin(), bytes.end());
            reader.write(std::move(bytes), answers.next());
        }
        // The program reads nothing yet: what does not fit into the terminal's input is still waiting, and
        // the session answers other commands meanwhile.
        ASSERT_TRUE(resize_ssh_session(reader.shell, reader.profile.id, 100, 30));
        const auto early = answers.order();
        for (std::size_t i = 0; i < early.size(); ++i) {
            EXPECT_EQ(early[i], i);
            EXPECT_NE(sizes[early[i]], kMiB) << "a megabyte fit into the terminal's input";
        }
        EXPECT_LT(early.size(), sizes.size());

        reader.go();
        ASSERT_TRUE(answers.wait_for(sizes.size()));
        std::vector<std::size_t> in_order(sizes.size());
        std::iota(in_order.begin(), in_order.end(), std::size_t{0});
        EXPECT_EQ(answers.order(), in_order);
        EXPECT_EQ(answers.texts(), std::vector<std::string>(sizes.size(), ""));
        auto until = std::chrono::steady_clock::now() + 30s;
        while (reader.dir.read("out").size() < expected.size() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        const std::string got = reader.dir.read("out");
        EXPECT_TRUE(got == expected) << "the program read " << got.size() << " of " << expected.size()
                                     << " bytes, the first differing at "
                                     << std::mismatch(got.begin(), got.end(), expected.begin()).first -
                                            got.begin();
        ASSERT_TRUE(stop_ssh_session(reader.shell, reader.profile.id));
        ASSERT_TRUE(wait_for_reaped(reader.pid));
    }
    EXPECT_TRUE(wait_for_no_input_threads());
}

TEST(TerminalInput, AWriteThatWaitsEndsWithItsSessionAndNoThreadStaysBehind) {
    struct Case {
        std::string name;
        std::function<Outcome(LateReader&)> end;
        std::string answer;  // a pattern
    };
    const std::vector<Case> cases = {
        {"stopped", [](LateReader& r) { return stop_ssh_session(r.shell, r.profile.id); },
         "err\\.sshNotRunning"},
        {"closed",
         [](LateReader& r) { return close_terminal_session(r.shell, "ssh-" + r.profile.id, r.profile.id); },
         "err\\.sshNotRunning"},
        // The program ends without reading: the pseudo-terminal's input goes away under the write.
        {"ended by itself",
         [](LateReader& r) {
             r.go();
             return Outcome{};
         },
         "err\\.sshNotRunning|err\\.sshWrite\x1f.*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LateReader reader("waits-" + std::to_string(&c - cases.data()), "exit 0");
        LateReader other("other-" + std::to_string(&c - cases.data()), "exec cat > out");
        Answers answers;
        reader.write(filled(8 * 1024 * 1024, 'a'), answers.next());
        reader.write(filled(10, 'b'), answers.next());
        // Another session's input goes its own way meanwhile.
        Answers others;
        other.write(filled(5, 'x'), others.next());
        ASSERT_TRUE(others.wait_for(1));
        EXPECT_EQ(others.texts(), std::vector<std::string>{""});
        EXPECT_TRUE(answers.order().empty());

        ASSERT_TRUE(c.end(reader));
        ASSERT_TRUE(answers.wait_for(2));
        EXPECT_EQ(answers.order(), (std::vector<std::size_t>{0, 1}));
        for (const auto& text : answers.texts())
            EXPECT_TRUE(std::regex_match(text, std::regex(c.answer))) << text;
        EXPECT_TRUE(wait_for_reaped(reader.pid));
        // Once gone, the session takes no more input.
        Answers late;
        reader.write(filled(1, 'c'), late.next());
        ASSERT_TRUE(late.wait_for(1));
        EXPECT_EQ(late.texts(), std::vector<std::string>{"err.sshNotRunning"});

        ASSERT_TRUE(stop_ssh_session(other.shell, other.profile.id));
        ASSERT_TRUE(wait_for_reaped(other.pid));
        EXPECT_TRUE(wait_for_no_input_threads());
    }
}

}  // namespace
}  // namespace velmora::sessions::terminal
