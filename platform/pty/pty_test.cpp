/*
 * Tests the pseudo-terminal layer end to end by opening a pair, starting /bin/sh scripts on the
 * slave and checking what comes back through a reader cloned from the master. run() is the common
 * path: open, clone a reader, spawn, release both pair handles, drain until end of output, then
 * wait for the exit status. Tests that need the writer, a resize or a kill handle follow the same
 * order by hand. Every drain is bounded to 20 seconds, so a hung program fails the test instead of
 * stalling it.
 */
#include "platform/pty/pty.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace velmora::platform::pty {
namespace {

using namespace std::chrono_literals;

// What one program run leaves behind: every byte read from the master and the exit status from
// wait().
struct Ran {
    std::string output;
    ExitStatus status;
};

// Reads everything the program writes until the slave side closes, bounded: a program that does not end
// in time is killed and the test fails.
std::string drain(PtyReader& reader, int pid) {
    // The read loop runs on its own thread so that the wait below can time out. A failed read or a
    // zero-byte read ends the loop, and whatever arrived so far is returned.
    auto done = std::async(std::launch::async, [&reader] {
        std::string out;
        std::uint8_t buf[4096];
        while (true) {
            auto n = reader.read(buf);
            if (!n || *n == 0) break;
            out.append(reinterpret_cast<const char*>(buf), *n);
        }
        return out;
    });
    // Past the limit the program is killed, so its side of the terminal can close and the blocked
    // read can return. get() still waits for the reading thread.
    if (done.wait_for(20s) != std::future_status::ready) {
        ::kill(pid, SIGKILL);
        ADD_FAILURE() << "program did not end in time";
    }
    return done.get();
}

Ran run(const CommandBuilder& command, PtySize size = {}) {
    auto pair = open_pty(size);
    EXPECT_TRUE(pair) << pair.error().text();
    auto reader = pair->master->try_clone_reader();
    EXPECT_TRUE(reader);
    auto child = pair->slave->spawn_command(command);
    EXPECT_TRUE(child) << (child ? "" : child.error().text());
    // This process must give up its own slave descriptor, or the master would not see end of
    // output when the program exits, and drain would run to its time limit. The master goes too;
    // the cloned reader keeps the terminal readable.
    pair->slave.reset();
    pair->master.reset();
    Ran ran;
    ran.output = drain(**reader, (*child)->pid());
    auto status = (*child)->wait();
    EXPECT_TRUE(status);
    ran.status = *status;
    return ran;
}

// The builder starts from this process's environment, so every shell script sees what the test
// sets with setenv.
CommandBuilder shell(const std::string& script) {
    CommandBuilder c("/bin/sh");
    c.arg("-c");
    c.arg(script);
    return c;
}

TEST(Pty, ProgramRunsOnTheSlaveAsSessionLeaderWithTheTerminalAsControllingTerminal) {
    // stty only answers on a terminal; the session id equals the program's own process id when it leads
    // a session of its own; /dev/tty opens only with a controlling terminal.
    auto ran = run(shell("stty size; [ \"$(ps -o sid= -p $$ | tr -d ' ')\" = $$ ] && echo leader; "
                         ": </dev/tty && echo ctty; exit 7"),
                   PtySize{33, 101, 0, 0});
    // Each newline arrives as "\r\n" because of the terminal's output processing. "33 101" is rows
    // then columns, as given in PtySize{33, 101, ...}.
    EXPECT_EQ(ran.output, "33 101\r\nleader\r\nctty\r\n");
    EXPECT_TRUE(ran.status.exited);
    // The script's "exit 7" is reported as a normal exit with code 7, not as a signal.
    EXPECT_EQ(ran.status.code, 7);
}

// The setenv calls come before the builder is made because its constructor copies the environment
// at that moment.
TEST(Pty, EnvironmentStartsFromTheApplicationsOwnWithEntriesSetOrReplaced) {
    ::setenv("VELMORA_PTY_KEPT", "kept", 1);
    ::setenv("VELMORA_PTY_REPLACED", "old", 1);
    auto c = shell("printf '%s|%s|%s' \"$VELMORA_PTY_KEPT\" \"$VELMORA_PTY_REPLACED\" \"$VELMORA_PTY_NEW\"");
    c.env("VELMORA_PTY_REPLACED", "new");
    // The value holds a space and an '='. env_value and the shell split only at the first '='
    // after the key, so the whole value survives.
    c.env("VELMORA_PTY_NEW", "a b=c");
    EXPECT_EQ(run(c).output, "kept|new|a b=c");
    EXPECT_EQ(c.env_value("VELMORA_PTY_REPLACED"), "new");
    // The builder holds one entry per key.
    int count = 0;
    // rfind with position 0 is a starts-with test. A replaced key must overwrite its entry rather
    // than add a second one.
    for (const auto& e : c.environment()) count += e.rfind("VELMORA_PTY_REPLACED=", 0) == 0;
    EXPECT_EQ(count, 1);
}

TEST(Pty, ProgramStartsInTheHomeFolderOfItsEnvironmentUnlessGivenOne) {
    auto home = std::filesystem::temp_directory_path() / ("pty-home-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    auto c = shell("pwd");
    // With no cwd given, spawn starts the program in the HOME of the builder's environment, not
    // this process's HOME.
    c.env("HOME", home.string());
    EXPECT_EQ(run(c).output, home.string() + "\r\n");
    // An explicit cwd takes precedence over HOME.
    c.cwd("/");
    EXPECT_EQ(run(c).output, "/\r\n");
    // A folder that cannot be entered leaves the program where this process is; it still starts.
    for (const auto& folder : {home / "missing", home / "file"}) {
        SCOPED_TRACE(folder.string());
        // The regular file is written before each case, so the "file" case names something that
        // exists but cannot be entered.
        std::ofstream(home / "file") << "not a folder";
        auto elsewhere = shell("pwd");
        elsewhere.env("HOME", folder.string());
        // When the folder cannot be entered, the child stays in the folder it inherited from this
        // test process.
        EXPECT_EQ(run(elsewhere).output, std::filesystem::current_path().string() + "\r\n");
    }
    std::filesystem::remove_all(home);
}

TEST(Pty, NoDescriptorOfTheApplicationLeaksIntoTheProgram) {
    // This second pty stays open while the program starts, so any descriptor that leaked would
    // show up in the child's listing.
    auto other = open_pty({});  // another session's pty, open while this program starts
    ASSERT_TRUE(other);
    // The listing waits until the shell has started the whole pipeline, so the shell's own pipe ends for it
    // are closed again and only what the program was given remains.
    auto ran = run(shell("{ sleep 1; ls /proc/$$/fd; } | sort -n | tr '\\n' ' '"));
    // sort -n orders the descriptor numbers and tr joins them with spaces, hence the trailing
    // space after "2".
    EXPECT_EQ(ran.output, "0 1 2 ");
}

TEST(Pty, ResizeIsSeenByTheProgramAndZeroPixelsAreKept) {
    auto pair = open_pty({24, 80, 0, 0});
    ASSERT_TRUE(pair);
    // The resize happens before spawn; stty below must report the new size, not the 24x80 given to
    // open_pty.
    ASSERT_TRUE(pair->master->resize({5, 7, 0, 0}));
    auto size = pair->master->size();
    ASSERT_TRUE(size);
    EXPECT_EQ(size->rows, 5);
    EXPECT_EQ(size->cols, 7);
    auto reader = pair->master->try_clone_reader();
    auto child = pair->slave->spawn_command(shell("stty size"));
    ASSERT_TRUE(child);
    pair->slave.reset();
    EXPECT_EQ(drain(**reader, (*child)->pid()), "5 7\r\n");
    ASSERT_TRUE((*child)->wait());
}

TEST(Pty, WriterIsTakenOnceAndItsBytesReachTheProgram) {
    auto pair = open_pty({});
    ASSERT_TRUE(pair);
    auto writer = pair->master->take_writer();
    ASSERT_TRUE(writer);
    auto again = pair->master->take_writer();
    ASSERT_FALSE(again);
    // Only one writer exists per master; asking again fails with device_or_resource_busy and
    // creates nothing.
    EXPECT_EQ(again.error().code, std::errc::device_or_resource_busy);
    auto reader = pair->master->try_clone_reader();
    // "stty raw -echo" stops the terminal from echoing or translating input, so the five bytes
    // reach head exactly as written. od prints them as hex.
    auto child = pair->slave->spawn_command(shell("stty raw -echo; head -c 5 | od -An -tx1"));
    ASSERT_TRUE(child);
    pair->slave.reset();
    // NUL, 0xff and a lone 0xc3 lead byte show that the writer passes raw bytes, not text.
    const std::uint8_t bytes[] = {'h', 0x00, 0xff, 0xc3, '\n'};
    ASSERT_TRUE((*writer)->write_all(bytes));
    ASSERT_TRUE((*writer)->flush());
    auto out = drain(**reader, (*child)->pid());
    // find is used instead of equality because od pads its output line with spaces.
    EXPECT_NE(out.find("68 00 ff c3 0a"), std::string::npos) << out;
    ASSERT_TRUE((*child)->wait());
}

TEST(Pty, ReaderKeepsTheMasterOpenAfterEveryOtherHandleIsReleased) {
    auto pair = open_pty({});
    ASSERT_TRUE(pair);
    auto reader = pair->master->try_clone_reader();
    auto child = pair->slave->spawn_command(shell("sleep 0.3; echo late"));
    ASSERT_TRUE(child);
    pair->slave.reset();
    // After this reset, only the reader's duplicate descriptor holds the master open, yet the late
    // output still arrives.
    pair->master.reset();
    EXPECT_EQ(drain(**reader, (*child)->pid()), "late\r\n");
    ASSERT_TRUE((*child)->wait());
}

TEST(Pty, KillHandleSendsHangUpAndFailsOnceTheProcessIsReaped) {
    auto pair = open_pty({});
    ASSERT_TRUE(pair);
    auto reader = pair->master->try_clone_reader();
    auto child = pair->slave->spawn_command(shell("trap 'echo hup; exit 3' HUP; echo ready; while :; do sleep 0.05; done"));
    ASSERT_TRUE(child);
    pair->slave.reset();
    std::uint8_t buf[64];
    // Waiting for "ready" ensures the HUP trap is set before the signal is sent. Without it, the
    // default SIGHUP action could end the shell before it prints "hup".
    auto n = (*reader)->read(buf);  // "ready": the trap is set
    ASSERT_TRUE(n && *n > 0);
    auto killer = (*child)->clone_killer();
    ASSERT_TRUE(killer->kill());
    EXPECT_EQ(drain(**reader, (*child)->pid()), "hup\r\n");
    auto status = (*child)->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 3);
    // Once wait() has reaped the process, the kill handle refuses with no_such_process instead of
    // signalling a process id that may be reused.
    auto late = killer->kill();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), std::errc::no_such_process);
}

TEST(Pty, SpawnFailsWithTheExecsOwnErrorText) {
    struct Case {
        const char* name;
        std::string program;
        std::string text;
    } cases[] = {
        {"missing", "/nonexistent/ssh", "spawn /nonexistent/ssh: No such file or directory (os error 2)"},
        {"a folder", "/", "spawn /: Permission denied (os error 13)"},
    };
    // The expected text is "spawn <program>: <system message> (os error N)", built by
    // PtyError::text() from the exec failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pair = open_pty({});
        ASSERT_TRUE(pair);
        auto child = pair->slave->spawn_command(CommandBuilder(c.program));
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error().text(), c.text);
    }
}

}  // namespace
}  // namespace velmora::platform::pty
