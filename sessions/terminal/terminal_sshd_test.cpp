// Terminal sessions against a real sshd on 127.0.0.1, logged into as a dedicated test user whose password
// is typed into the terminal when its prompt arrives, as a person would type it.
//
// The tests run as that user, against sshd started for them (testdata/sshd_peer.hpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "sessions/terminal/ssh_sessions.hpp"
#include "sessions/terminal/terminal_sessions.hpp"
#include "sessions/terminal/terminal_test_support.hpp"
#include "sessions/terminal/testdata/sshd_peer.hpp"

namespace velmora::sessions::terminal {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using profiles::ConnectionProtocol;

// The ssh-family clients of this test user that talk to `port`, by process id.
std::vector<int> client_pids(int port) {
    // Scans every numeric /proc entry and reads its cmdline, whose arguments are separated by
    // NULs. A process counts when its command starts with "/usr/bin/s" and some argument equals
    // the port. For example, "/usr/bin/ssh\0-p\02222\0host\0" becomes "/usr/bin/ssh -p 2222 host "
    // and contains " 2222 ".
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Skips /proc entries whose names are not all digits, such as "self", since only those
        // name processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Each argument ends in a NUL, so after this step every argument, the last included, is
        // followed by a space and the " port " match works at any position.
        for (auto& c : cmdline) c = c == '\0' ? ' ' : c;
        if (cmdline.find(" " + std::to_string(port) + " ") != std::string::npos &&
            cmdline.find("/usr/bin/s") == 0)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

// Each lambda captures the shell by reference and the id by value, and reads the recorded events
// afresh on every call. So the view always sees the session's output and end count as they stand
// now. type is true only when the write was answered without error, and wait_beyond waits up to
// 200 ms for the output to grow past the given size.
TerminalView view(TestShell& shell, const std::string& id) {
    return TerminalView{
        .output = [&shell, id] { return session_events(shell.events(), id).bytes; },
        .ended = [&shell, id] { return session_events(shell.events(), id).ended; },
        .type = [&shell, id](const std::string& text) { return bool(write_and_wait(shell, id, bytes_of(text))); },
        .wait_beyond =
            [&shell, id](std::size_t size) {
                shell.wait_for([&](const auto& ev) { return session_events(ev, id).bytes.size() > size; }, 200ms);
            },
    };
}

profiles::RemoteProfile peer_profile(ConnectionProtocol protocol, const std::string& base) {
    // The process id and this counter keep profile ids distinct across test processes and across
    // calls within one, e.g. "bytes-4242-1" then "restart-4242-2".
    static int n = 0;
    auto p = terminal_profile(protocol, base + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    p.host = "127.0.0.1";
    p.username = ssh_peer->user;
    p.ssh_port = static_cast<std::uint16_t>(ssh_peer->port);
    return p;
}

class Sshd : public ::testing::Test {
protected:
    void SetUp() override {
        // ssh_peer stays null when the test user and sshd could not be set up, so every test in
        // this fixture is skipped rather than failed.
        if (ssh_peer == nullptr) GTEST_SKIP() << "needs root to create the test user and start sshd";
    }
};

TEST_F(Sshd, ShellOutputArrivesByteForByteAndAResizeIsSeenByStty) {
    // Every byte value, invalid UTF-8, and three-byte characters that no read size divides evenly.
    std::string payload;
    // 64 rounds of 256 values give 16384 bytes; with the 11 malformed bytes and 30000 three-byte
    // characters, the payload totals 106395 bytes.
    for (int round = 0; round < 64; ++round)
        for (int b = 0; b < 256; ++b) payload.push_back(static_cast<char>(b));
    payload += "\xff\xfe\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80";
    for (int i = 0; i < 30000; ++i) payload += "\xe2\x82\xac";
    std::ofstream(ssh_peer->home / "payload.bin", std::ios::binary) << payload;

    TestShell& shell = new_test_shell();
    auto profile = peer_profile(ConnectionProtocol::Ssh, "bytes");
    ASSERT_TRUE(start_ssh_session(shell, profile, 80, 24, kTestWindow));
    log_in_shell(view(shell, profile.id));
    // stty turns off echo and output processing so that cat's bytes arrive untranslated, with no
    // LF to CRLF. The markers are written as octal escapes (\074 is '<', \076 is '>'), so the
    // typed command line, echoed before stty takes effect, never contains "<<B>>" or "<<E>>"
    // literally.
    ASSERT_TRUE(write_and_wait(
        shell, profile.id,
        bytes_of("stty -echo -opost; printf '\\074\\074B\\076\\076'; cat payload.bin; printf '\\074\\074E\\076\\076'\n")));
    ASSERT_TRUE(wait_for_output(shell, profile.id, "<<E>>", 60s));
    auto ev = session_events(shell.events(), profile.id);
    // 5 is the length of "<<B>>". rfind picks the markers printf produced, which come after any
    // echo.
    const auto begin = ev.bytes.rfind("<<B>>") + 5;
    const auto end = ev.bytes.rfind("<<E>>");
    ASSERT_LT(begin, end);
    EXPECT_TRUE(ev.bytes.substr(begin, end - begin) == payload) << "bytes differ";
    // No single data event may carry more than kReadSize bytes.
    for (auto n : ev.reads) EXPECT_LE(n, kReadSize);

    ASSERT_TRUE(resize_ssh_session(shell, profile.id, 100, 37));
    ASSERT_TRUE(write_and_wait(shell, profile.id, bytes_of("stty size\n")));
    // stty size prints rows before columns, so the resize to 100 columns by 37 rows shows as "37
    // 100".
    EXPECT_TRUE(wait_for_output(shell, profile.id, "37 100\n"));
    ASSERT_TRUE(stop_ssh_session(shell, profile.id));
}

TEST_F(Sshd, StopIsSilentARestartRunsAtOnceAndAnEndByItselfIsReportedOnce) {
    TestShell& shell = new_test_shell();
    auto profile = peer_profile(ConnectionProtocol::Ssh, "restart");
    ASSERT_TRUE(start_ssh_session(shell, profile, 80, 24, kTestWindow));
    log_in_shell(view(shell, profile.id));
    // The clients of the first session are taken before the stop, so that their exit can be
    // awaited after the restart.
    const auto old_clients = client_pids(ssh_peer->port);
    ASSERT_FALSE(old_clients.empty());

    ASSERT_TRUE(stop_ssh_session(shell, profile.id));
    auto written = write_and_wait(shell, profile.id, bytes_of("x"));
    ASSERT_FALSE(written);
    // Once stopped, the session no longer accepts writes, and the error code names that.
    EXPECT_EQ(written.error(), "err.sshNotRunning");
    // Right after the stop, while the old client may still be ending.
    ASSERT_TRUE(start_ssh_session(shell, profile, 80, 24, kTestWindow));
    for (int pid : old_clients) ASSERT_TRUE(wait_for_reaped(pid));
    log_in_shell(view(shell, profile.id));
    // A stop requested by the caller produces no end event; the restarted session still has none
    // after logging in.
    EXPECT_EQ(session_events(shell.events(), profile.id).ended, 0);

    // The remote shell exits on its own here. That end must be reported once and after all output,
    // and it must leave no entry in by_profile.
    ASSERT_TRUE(write_and_wait(shell, profile.id, bytes_of("exit 3\n")));
    ASSERT_TRUE(wait_for_end(shell, profile.id));
    auto ev = session_events(shell.events(), profile.id);
    EXPECT_EQ(ev.ended, 1);
    EXPECT_TRUE(ev.ended_last);
    EXPECT_NE(ev.bytes.rfind("Connection to 127.0.0.1 closed."), std::string::npos);
    EXPECT_TRUE(ssh_sessions(shell).by_profile.empty());
}

TEST_F(Sshd, AnSshThatCannotConnectGivesItsLastOutputThenOneEnd) {
    TestShell& shell = new_test_shell();
    auto profile = peer_profile(ConnectionProtocol::Ssh, "refused");
    // Moves the profile off the peer's port, so ssh fails to connect, as the check below expects.
    profile.ssh_port = static_cast<std::uint16_t>(free_port());
    ASSERT_TRUE(start_ssh_session(shell, profile, 80, 24, kTestWindow));
    ASSERT_TRUE(wait_for_end(shell, profile.id));
    auto ev = session_events(shell.events(), profile.id);
    EXPECT_NE(ev.bytes.find("Connection refused"), std::string::npos) << ev.bytes;
    EXPECT_EQ(ev.ended, 1);
    EXPECT_TRUE(ev.ended_last);
}

TEST_F(Sshd, SftpListsAFolder) {
    fs::create_directories(ssh_peer->home / "listing");
    std::ofstream(ssh_peer->home / "listing/alpha.txt") << "a";
    std::ofstream(ssh_peer->home / "listing/beta.bin") << "b";
    TestShell& shell = new_test_shell();
    auto profile = peer_profile(ConnectionProtocol::Sftp, "sftp");
    ASSERT_TRUE(start_ssh_session(shell, profile, 80, 24, kTestWindow));
    log_in(view(shell, profile.id), "sftp> ", "ls -1 listing\n", "beta.bin");
    auto bytes = session_events(shell.events(), profile.id).bytes;
    // With a folder argument, sftp's ls prints each name prefixed by the folder, so the checks
    // look for "listing/…".
    EXPECT_NE(bytes.find("listing/alpha.txt"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("listing/beta.bin"), std::string::npos) << bytes;
    ASSERT_TRUE(write_and_wait(shell, profile.id, bytes_of("bye\n")));
    ASSERT_TRUE(wait_for_end(shell, profile.id));
    EXPECT_EQ(session_events(shell.events(), profile.id).ended, 1);
}

TEST_F(Sshd, MoshStartsItsServerThroughSshAndRunsAShell) {
    // mosh-server refuses to run without the UTF-8 locale the session asks for.
    const std::string probe = run_and_read("LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 mosh-server new -p 0 2>&1 </dev/null");
    // Without "MOSH CONNECT" in its output, mosh-server did not start, and the test is skipped
    // with what it printed.
    if (probe.find("MOSH CONNECT") == std::string::npos) GTEST_SKIP() << "mosh-server does not run here:\n" << probe;
    std::smatch pid;
    // The probe's server keeps running after the command returns, so the pid it reports is sent
    // SIGTERM.
    if (std::regex_search(probe, pid, std::regex("pid = (\\d+)"))) ::kill(std::stoi(pid[1]), SIGTERM);

    TestShell& shell = new_test_shell();
    auto profile = peer_profile(ConnectionProtocol::Mosh, "mosh");
    ASSERT_TRUE(start_ssh_session(shell, profile, 80, 24, kTestWindow));
    log_in_shell(view(shell, profile.id));
    ASSERT_TRUE(write_and_wait(shell, profile.id, bytes_of("exit\n")));
    ASSERT_TRUE(wait_for_end(shell, profile.id));
    EXPECT_EQ(session_events(shell.events(), profile.id).ended, 1);
}

}  // namespace
}  // namespace velmora::sessions::terminal

int main(int argc, char** argv) { return velmora::sessions::terminal::testing::run_as_ssh_test_user(argc, argv); }

