// A real sshd on 127.0.0.1 for tests, and a dedicated user to log in as and to run ssh clients as.
//
// A test binary that includes this names its main run_as_ssh_test_user(argc, argv): started as root, it
// makes sure the test user exists (testdata/ssh_test_user.sh), starts sshd with a host key and a
// configuration of its own at a free port, and runs the tests in a child that has become the test user
// with that user's home, so that ssh's own files (known_hosts) are the test user's and nobody else's.
// sshd is stopped by its process id when the tests are done. Not root: the tests run without a peer.
#pragma once

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace velmora::sessions::terminal::testing {

struct SshPeer {
    int port = 0;
    std::string user;
    std::string password;
    std::filesystem::path home;
};

// Set in the child that runs the tests; null without a peer.
inline SshPeer* ssh_peer = nullptr;

inline std::string run_and_read(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// A port nothing listens on right now.
inline int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

inline bool accepts(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// One terminal as a test sees it, whatever carries it: its output so far, its end events, typing, and a
// short bounded wait for more output than `size` bytes.
struct TerminalView {
    std::function<std::string()> output;
    std::function<int()> ended;
    std::function<bool(const std::string&)> type;
    std::function<void(std::size_t size)> wait_beyond;
};

// Answers the host-key question and the password prompt as they arrive; once `prompt` shows, types
// `command` and waits until `ready` shows after it. `ready` is written so that its echo differs from it.
inline void log_in(const TerminalView& t, const std::string& prompt, const std::string& command,
                   const std::string& ready) {
    std::size_t seen = t.output().size();
    bool typed_password = false;
    std::optional<std::size_t> sent_at;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        const std::string out = t.output();
        const std::string fresh = out.substr(seen);
        if (!typed_password && fresh.find("(yes/no") != std::string::npos) {
            seen = out.size();
            ASSERT_TRUE(t.type("yes\n"));
        } else if (!typed_password && fresh.find("assword:") != std::string::npos) {
            seen = out.size();
            typed_password = true;
            ASSERT_TRUE(t.type(ssh_peer->password + "\n"));
        } else if (typed_password && !sent_at && fresh.find(prompt) != std::string::npos) {
            sent_at = out.size();
            ASSERT_TRUE(t.type(command));
        } else if (sent_at && out.find(ready, *sent_at) != std::string::npos) {
            return;
        }
        ASSERT_EQ(t.ended(), 0) << "session ended while logging in:\n" << out;
        t.wait_beyond(out.size());
    }
    FAIL() << "no login; the terminal showed:\n" << t.output();
}

// Logs into the test user's shell; READY is printed from an octal escape, so its echo does not match.
inline void log_in_shell(const TerminalView& t) { log_in(t, "$ ", "printf '\\122EADY\\n'\n", "READY"); }

class SshdSupervisor {
public:
    SshPeer peer;

    bool start() {
        std::istringstream lines(run_and_read(VELMORA_SSH_TEST_USER_SCRIPT));
        std::string home;
        std::string secret;
        std::getline(lines, peer.user);
        std::getline(lines, home);
        std::getline(lines, secret);
        peer.home = home;
        std::ifstream(secret) >> peer.password;
        if (peer.user.empty() || peer.password.empty()) return false;

        dir_ = std::filesystem::temp_directory_path() / ("velmora-sshd-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        std::filesystem::create_directories("/run/sshd");
        const std::string key = (dir_ / "host_key").string();
        if (std::system(("ssh-keygen -q -t ed25519 -N '' -f " + key + " >/dev/null").c_str()) != 0) return false;
        for (int attempt = 0; attempt < 5; ++attempt) {
            peer.port = free_port();
            std::ofstream(dir_ / "sshd_config")
                << "Port " << peer.port << "\nListenAddress 127.0.0.1\nHostKey " << key
                << "\nPidFile none\nUsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                   "PubkeyAuthentication no\nAllowUsers "
                << peer.user
                << "\nPermitRootLogin no\nPrintMotd no\nPrintLastLog no\nStrictModes no\n"
                   "Subsystem sftp internal-sftp\n";
            const std::string cfg = (dir_ / "sshd_config").string();
            const std::string log = (dir_ / "sshd.log").string();
            sshd_ = ::fork();
            if (sshd_ == 0) {
                ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", cfg.c_str(), "-E", log.c_str(), nullptr);
                ::_exit(127);
            }
            for (int i = 0; i < 200; ++i) {
                int status;
                if (::waitpid(sshd_, &status, WNOHANG) == sshd_) {
                    sshd_ = -1;
                    break;
                }
                if (accepts(peer.port)) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            stop();
        }
        return false;
    }

    void stop() {
        if (sshd_ > 0) {
            ::kill(sshd_, SIGTERM);
            ::waitpid(sshd_, nullptr, 0);
        }
        sshd_ = -1;
    }

    ~SshdSupervisor() {
        stop();
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

private:
    std::filesystem::path dir_;
    pid_t sshd_ = -1;
};

inline bool become(const SshPeer& p) {
    passwd* pw = ::getpwnam(p.user.c_str());
    if (!pw) return false;
    if (::initgroups(pw->pw_name, pw->pw_gid) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)
        return false;
    ::setenv("HOME", pw->pw_dir, 1);
    ::setenv("USER", pw->pw_name, 1);
    ::setenv("LOGNAME", pw->pw_name, 1);
    return ::chdir(pw->pw_dir) == 0;
}

inline int run_as_ssh_test_user(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests) || ::geteuid() != 0) return RUN_ALL_TESTS();
    SshdSupervisor supervisor;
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
        std::filesystem::remove(supervisor.peer.home / ".ssh/known_hosts", ec);
        ssh_peer = &supervisor.peer;
        std::exit(RUN_ALL_TESTS());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace velmora::sessions::terminal::testing
