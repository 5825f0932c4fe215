/*
 * Tests spawn_child, peek_child, wait_child, write_all and run_and_collect against real programs
 * under /bin. Each test that starts a child reaps it, through wait_child or run_and_collect. The
 * peek test relies on peeking leaving the exit status in place for the later wait.
 */
#include "platform/host/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace velmora::platform::host {
namespace {

// Polls peek_child every 10 ms, up to 500 times (about five seconds). It returns at once on an
// error or an ended status. A child still running after the last try gives an empty optional,
// which the caller's assertion then rejects.
tl::expected<std::optional<ExitStatus>, std::error_code> peek_until_ended(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        auto ended = peek_child(pid);
        if (!ended || *ended) return ended;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::optional<ExitStatus>{};
}

TEST(ChildProcess, PeekLeavesTheStatusForTheWaiter) {
    auto child = spawn_child({.program = "/bin/sh", .arguments = {"-c", "exit 3"}});
    ASSERT_TRUE(child) << child.error().message();
    auto peeked = peek_until_ended(child->pid);
    ASSERT_TRUE(peeked && *peeked);
    EXPECT_EQ((*peeked)->code, 3);
    // The earlier peeks did not reap, so the status of exit 3 is still there for this wait.
    auto waited = wait_child(child->pid);
    ASSERT_TRUE(waited);
    EXPECT_FALSE(waited->signaled);
    EXPECT_EQ(waited->code, 3);
}

TEST(ChildProcess, SignalEndsAreToldApart) {
    auto child = spawn_child({.program = "/bin/sleep", .arguments = {"30"}});
    ASSERT_TRUE(child);
    // A 30-second sleep is still running right after the spawn, so peek gives an empty optional
    // rather than a status.
    auto running = peek_child(child->pid);
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);
    ::kill(child->pid, SIGKILL);
    auto waited = wait_child(child->pid);
    ASSERT_TRUE(waited);
    EXPECT_TRUE(waited->signaled);
    // A signal end carries the signal number in code with signaled set, so it is told apart from
    // an exit code of the same number.
    EXPECT_EQ(waited->code, SIGKILL);
}

TEST(ChildProcess, StreamsEnvironmentAndMissingProgram) {
    ::setenv("VELMORA_CHILD_TEST_A", "outer", 1);
    // The extra variable A overrides the outer value set just above, and B is new. The shell
    // copies its input to the null device and writes both values to its error pipe, so "inner b"
    // shows the override won.
    auto child = spawn_child({.program = "/bin/sh",
                              .arguments = {"-c", "cat; echo \"$VELMORA_CHILD_TEST_A $VELMORA_CHILD_TEST_B\" >&2"},
                              .extra_environment = {{"VELMORA_CHILD_TEST_A", "inner"}, {"VELMORA_CHILD_TEST_B", "b"}},
                              .input = Stdio::Pipe,
                              .output = Stdio::Null,
                              .error = Stdio::Pipe});
    ASSERT_TRUE(child);
    ASSERT_TRUE(write_all(child->input.get(), "to stdout, which is the null device\n"));
    // Closing the write end gives cat end of input. Without it cat never ends, the echo never
    // runs, and the read loop below never ends.
    child->input.reset();
    std::string err;
    char buf[256];
    for (ssize_t n; (n = ::read(child->error.get(), buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(err, "inner b\n");
    EXPECT_TRUE(wait_child(child->pid)->success());

    auto missing = spawn_child({.program = "/nonexistent/program"});
    ASSERT_FALSE(missing);
    // A failing exec in the child comes back as spawn_child's own error, here ENOENT.
    EXPECT_EQ(missing.error().value(), ENOENT);
}

TEST(ChildProcess, WriteToAClosedPipeFailsWithoutKillingUs) {
    auto child = spawn_child({.program = "/bin/true", .input = Stdio::Pipe});
    ASSERT_TRUE(child);
    // After the wait the child has exited, so the input pipe's read end has no holder left.
    ASSERT_TRUE(wait_child(child->pid));
    // Writing 65536 bytes of 'x' fails with EPIPE rather than the SIGPIPE ending this process.
    auto written = write_all(child->input.get(), std::string(1 << 16, 'x'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().value(), EPIPE);
}

TEST(ChildProcess, ChildHoldsOnlyItsStandardStreams) {
    // Left open without close-on-exec, as a library might leave a descriptor.
    const int stray = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are taken, so the stray one is 3 or above; had it leaked into the child,
    // its number would appear in the listing.
    ASSERT_GE(stray, 3);
    // The listing waits until the shell has started the whole pipeline, so that only what the shell was
    // given remains.
    auto run = run_and_collect("/bin/sh", {"-c", "{ sleep 0.2; ls /proc/$$/fd; } | sort -n | tr '\\n' ' '"});
    ::close(stray);
    ASSERT_TRUE(run);
    // Only 0, 1 and 2 appear, sorted numerically and joined by spaces; the stray descriptor is
    // absent.
    EXPECT_EQ(run->output, "0 1 2 ");
}

TEST(ChildProcess, RunAndCollectKeepsBothStreams) {
    auto run = run_and_collect("/bin/sh", {"-c", "printf out; printf err >&2; exit 4"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->output, "out");
    EXPECT_EQ(run->error, "err");
    // Exit code 4 comes back with both streams kept apart.
    EXPECT_EQ(run->status.code, 4);
}

}  // namespace
}  // namespace velmora::platform::host
