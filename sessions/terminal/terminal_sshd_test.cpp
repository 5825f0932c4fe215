// Terminal sessions against a real sshd on 127.0.0.1, logged into as a dedicated test user whose password
// is typed into the terminal when its prompt arrives, as a person would type it.
//
// The process starts as root: it makes sure the test user exists, starts sshd with a host key and a
// configuration of its own at a free port, and then runs the tests in a child that has become the test
// user (with that user's home), so that ssh's own files (known_hosts) are the test user's and nobody
// else's. sshd is stopped by its process id when the tests are done.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <regex>

#include "sessions/terminal/ssh_sessions.hpp"
#include "sessions/terminal/terminal_sessions.hpp"
#include "sessions/terminal/terminal_test_support.hpp"

namespace velmora::sessions::terminal {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using profiles::ConnectionProtocol;

struct Peer {
    int port = 0;
    std::string user;
    std::string password;
    fs::path home;
};
Peer* peer = nullptr;  // set in the child that runs the tests

std::string run_and_read(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        return 0;
    }
    ::close(s);
    return ntohs(a.sin_port);
}

bool accepts(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// The ssh-family clients of this test user that talk to `port`, by process id.
std::vector<int> client_pids(int port) {
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (auto& c : cmdline) c = c == '\0' ? ' ' : c;
        if (cmdline.find(" " + std::to_string(port) + " ") != std::string::npos &&
            cmdline.find("/usr/bin/s") == 0)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

profiles::RemoteProfile peer_profile(ConnectionProtocol protocol, const std::string& base) {
    static int n = 0;
    auto p = terminal_profile(protocol, base + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    p.host = "127.0.0.1";
    p.username = peer->user;
    p.ssh_port = static_cast<std::uint16_t>(peer->port);
    return p;
}

// Answers the host-key question and the password prompt as they arrive; once `prompt` shows, types
// `command` and waits until `ready` shows after it. `ready` is written so that its echo differs from it.
void log_in(TestShell& shell, const std::string& id, const std::string& prompt, const std::string& command,
            const std::string& ready) {
    std::size_t seen = session_events(shell.events(), id).bytes.size();
    bool typed_password = false;
    std::optional<std::size_t> sent_at;
    auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        std::string out = session_events(shell.events(), id).bytes;
        std::string fresh = out.substr(seen);
        if (!typed_password && fresh.find("(yes/no") != std::string::npos) {
            seen = out.size();
            ASSERT_TRUE(write_ssh_session(shell, id, bytes_of("yes\n")));
        } else if (!typed_password && fresh.find("assword:") != std::string::npos) {
            seen = out.size();
            typed_password = true;
            ASSERT_TRUE(write_ssh_session(shell, id, bytes_of(peer->password + "\n")));
        } else if (typed_password && !sent_at && fresh.find(prompt) != std::string::npos) {
            sent_at = out.size();
            ASSERT_TRUE(write_ssh_session(shell, id, bytes_of(command)));
        } else if (sent_at && out.find(ready, *sent_at) != std::string::npos) {
            return;
        }
        ASSERT_EQ(session_events(shell.events(), id).ended, 0) << "session ended while logging in:\n" << out;
        shell.wait_for([&](const auto& ev) { return session_events(ev, id).bytes.size() > out.size(); }, 200ms);
    }
    FAIL() << "no login; the terminal showed:\n" << session_events(shell.events(), id).bytes;
}

void log_in_shell(TestShell& shell, const std::string& id) {
    log_in(shell, id, "$ ", "printf '\\122EADY\\n'\n", "READY");
}

class Sshd : public ::testing::Test {
protected:
    void SetUp() override {
        if (peer == nullptr) GTEST_SKIP() << "needs root to create the test user and start sshd";
    }
};

TEST_F(Sshd, ShellOutputArrivesByteForByteAndAResizeIsSeenByStty) {
    // Every byte value, invalid UTF-8, and three-byte characters that no read size divides evenly.
    std::string payload;
    for (int round = 0; round < 64; ++round)
        for (int b = 0; b < 256; ++b) payload.push_back(static_cast<char>(b));
    payload += "\xff\xfe\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80";
    for (int i = 0; i < 30000; ++i) payload += "\xe2\x82\xac";
    std::ofstream(peer->home / "payload.bin", std::ios::binary) << payload;

    TestShell& shell = new_test_shell();
    auto profile = peer_profile(ConnectionProtocol::Ssh, "bytes");
    ASSERT_TRUE(start_ssh_session(shell, profile, 80, 24));
    log_in_shell(shell, profile.id);
    ASSERT_TRUE(write_ssh_session(
        shell, profile.id,
        bytes_of("stty -echo -opost; printf '\\074\\074B\\076\\076'; cat payload.bin; printf '\\074\\074E\\076\\076'\n")));
    ASSERT_TRUE(wait_for_output(shell, profile.id, "<<E>>", 60s));
    auto ev = session_events(shell.events(), profile.id);
    const auto begin = ev.bytes.rfind("<<B>>") + 5;
    const auto end = ev.bytes.rfind("<<E>>");
    ASSERT_LT(begin, end);
    EXPECT_TRUE(ev.bytes.substr(begin, end - begin) == payload) << "bytes differ";
    for (auto n : ev.reads) EXPECT_LE(n, kReadSize);

    ASSERT_TRUE(resize_ssh_session(shell, profile.id, 100, 37));
    ASSERT_TRUE(write_ssh_session(shell, profile.id, bytes_of("stty size\n")));
    EXPECT_TRUE(wait_for_output(shell, profile.id, "37 100\n"));
    ASSERT_TRUE(stop_ssh_session(shell, profile.id));
}

TEST_F(Sshd, StopIsSilentARestartRunsAtOnceAndAnEndByItselfIsReportedOnce) {
    TestShell& shell = new_test_shell();
    auto profile = peer_profile(ConnectionProtocol::Ssh, "restart");
    ASSERT_TRUE(start_ssh_session(shell, profile, 80, 24));
    log_in_shell(shell, profile.id);
    const auto old_clients = client_pids(peer->port);
    ASSERT_FALSE(old_clients.empty());

    ASSERT_TRUE(stop_ssh_session(shell, profile.id));
    auto written = write_ssh_session(shell, profile.id, bytes_of("x"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "err.sshNotRunning");
    // Right after the stop, while the old client may still be ending.
    ASSERT_TRUE(start_ssh_session(shell, profile, 80, 24));
    for (int pid : old_clients) ASSERT_TRUE(wait_for_reaped(pid));
    log_in_shell(shell, profile.id);
    EXPECT_EQ(session_events(shell.events(), profile.id).ended, 0);

    ASSERT_TRUE(write_ssh_session(shell, profile.id, bytes_of("exit 3\n")));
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
    profile.ssh_port = static_cast<std::uint16_t>(free_port());
    ASSERT_TRUE(start_ssh_session(shell, profile, 80, 24));
    ASSERT_TRUE(wait_for_end(shell, profile.id));
    auto ev = session_events(shell.events(), profile.id);
    EXPECT_NE(ev.bytes.find("Connection refused"), std::string::npos) << ev.bytes;
    EXPECT_EQ(ev.ended, 1);
    EXPECT_TRUE(ev.ended_last);
}

TEST_F(Sshd, SftpListsAFolder) {
    fs::create_directories(peer->home / "listing");
    std::ofstream(peer->home / "listing/alpha.txt") << "a";
    std::ofstream(peer->home / "listing/beta.bin") << "b";
    TestShell& shell = new_test_shell();
    auto profile = peer_profile(ConnectionProtocol::Sftp, "sftp");
    ASSERT_TRUE(start_ssh_session(shell, profile, 80, 24));
    log_in(shell, profile.id, "sftp> ", "ls -1 listing\n", "beta.bin");
    auto bytes = session_events(shell.events(), profile.id).bytes;
    EXPECT_NE(bytes.find("listing/alpha.txt"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("listing/beta.bin"), std::string::npos) << bytes;
    ASSERT_TRUE(write_ssh_session(shell, profile.id, bytes_of("bye\n")));
    ASSERT_TRUE(wait_for_end(shell, profile.id));
    EXPECT_EQ(session_events(shell.events(), profile.id).ended, 1);
}

TEST_F(Sshd, MoshStartsItsServerThroughSshAndRunsAShell) {
    // mosh-server refuses to run without the UTF-8 locale the session asks for.
    const std::string probe = run_and_read("LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 mosh-server new -p 0 2>&1 </dev/null");
    if (probe.find("MOSH CONNECT") == std::string::npos) GTEST_SKIP() << "mosh-server does not run here:\n" << probe;
    std::smatch pid;
    if (std::regex_search(probe, pid, std::regex("pid = (\\d+)"))) ::kill(std::stoi(pid[1]), SIGTERM);

    TestShell& shell = new_test_shell();
    auto profile = peer_profile(ConnectionProtocol::Mosh, "mosh");
    ASSERT_TRUE(start_ssh_session(shell, profile, 80, 24));
    log_in_shell(shell, profile.id);
    ASSERT_TRUE(write_ssh_session(shell, profile.id, bytes_of("exit\n")));
    ASSERT_TRUE(wait_for_end(shell, profile.id));
    EXPECT_EQ(session_events(shell.events(), profile.id).ended, 1);
}

// Root part: the test user, sshd, and the child that runs the tests as that user.
struct Supervisor {
    fs::path dir;
    pid_t sshd = -1;
    Peer peer;

    bool start() {
        const std::string info = run_and_read(std::string(VELMORA_SSH_TEST_USER_SCRIPT));
        std::istringstream lines(info);
        std::string secret;
        std::getline(lines, peer.user);
        std::string home;
        std::getline(lines, home);
        peer.home = home;
        std::getline(lines, secret);
        std::ifstream(secret) >> peer.password;
        if (peer.user.empty() || peer.password.empty()) return false;

        dir = fs::temp_directory_path() / ("velmora-sshd-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fs::create_directories("/run/sshd");
        if (std::system(("ssh-keygen -q -t ed25519 -N '' -f " + (dir / "host_key").string() + " >/dev/null").c_str()) != 0)
            return false;
        for (int attempt = 0; attempt < 5; ++attempt) {
            peer.port = free_port();
            std::ofstream(dir / "sshd_config")
                << "Port " << peer.port << "\nListenAddress 127.0.0.1\nHostKey " << (dir / "host_key").string()
                << "\nPidFile none\nUsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                   "PubkeyAuthentication no\nAllowUsers "
                << peer.user
                << "\nPermitRootLogin no\nPrintMotd no\nPrintLastLog no\nStrictModes no\n"
                   "Subsystem sftp internal-sftp\n";
            sshd = ::fork();
            if (sshd == 0) {
                const std::string cfg = (dir / "sshd_config").string();
                const std::string log = (dir / "sshd.log").string();
                ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", cfg.c_str(), "-E", log.c_str(), nullptr);
                ::_exit(127);
            }
            for (int i = 0; i < 200; ++i) {
                int status;
                if (::waitpid(sshd, &status, WNOHANG) == sshd) break;
                if (accepts(peer.port)) return true;
                std::this_thread::sleep_for(25ms);
            }
            stop_sshd();
        }
        return false;
    }
    void stop_sshd() {
        if (sshd > 0) {
            ::kill(sshd, SIGTERM);
            ::waitpid(sshd, nullptr, 0);
        }
        sshd = -1;
    }
    ~Supervisor() {
        stop_sshd();
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

bool become(const Peer& p) {
    passwd* pw = ::getpwnam(p.user.c_str());
    if (!pw) return false;
    if (::initgroups(pw->pw_name, pw->pw_gid) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)
        return false;
    ::setenv("HOME", pw->pw_dir, 1);
    ::setenv("USER", pw->pw_name, 1);
    ::setenv("LOGNAME", pw->pw_name, 1);
    return ::chdir(pw->pw_dir) == 0;
}

}  // namespace
}  // namespace velmora::sessions::terminal

int main(int argc, char** argv) {
    using namespace velmora::sessions::terminal;
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests) || ::geteuid() != 0) return RUN_ALL_TESTS();
    Supervisor supervisor;
    if (!supervisor.start()) {
        std::fprintf(stderr, "could not start sshd for the test user\n");
        return 1;
    }
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        if (!become(supervisor.peer)) {
            std::fprintf(stderr, "could not become the test user\n");
            ::_exit(1);
        }
        // The host-key question is part of what the tests answer; a key of an earlier run at a reused
        // port would otherwise be refused as changed.
        std::error_code ec;
        fs::remove(supervisor.peer.home / ".ssh/known_hosts", ec);
        peer = &supervisor.peer;
        std::exit(RUN_ALL_TESTS());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
