/*
 * Spawns the headless host with its standard input and output on pipes and talks to it in
 * newline-ended JSON lines. The constructor merges the test's environment with the given overrides
 * and starts the host with posix_spawn. Each request carries an increasing id, and await_reply
 * reads lines through next_line until the line with that id arrives, setting every other line
 * aside in seen_. next_line buffers partial output and bounds each wait with poll. finish closes
 * the input so the host sees it end, drains the remaining lines and reaps the process, all within
 * one deadline.
 */
#include "tests/tools/headless_client.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace velmora::testing {

HeadlessHost::HeadlessHost(Options options) {
    int to_child[2], from_child[2];
    // O_CLOEXEC keeps the pipe ends out of the host except the two that dup2 places on descriptors
    // 0 and 1, since the copy does not keep the flag; if the host inherited the write end of its
    // own input, it would never see that input end.
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    // A std::map keyed by name lets an entry from options.environment replace the inherited value
    // instead of adding a second one; inherited entries with no '=' are dropped.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (auto& [name, value] : options.environment) env[name] = value;
    std::vector<std::string> env_text;
    for (auto& [name, value] : env) env_text.push_back(name + "=" + value);
    // envp and argv point into env_text and args, so those vectors must not change before
    // posix_spawn returns.
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string path = VELMORA_HEADLESS_PATH;
    std::vector<std::string> args = {path};
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed whatever the result; if from_child[1] stayed open here,
    // next_line could never see the output end.
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    // posix_spawn returns its error number rather than setting errno, so rc is what gets reported.
    if (rc != 0) {
        pid_ = -1;
        ADD_FAILURE() << "cannot start " << path << ": " << std::strerror(rc);
    }
}

HeadlessHost::~HeadlessHost() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
        int status = 0;
        // Give it the grace the host allows itself, then stop it by its id.
        for (int i = 0; i < 300 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(20000);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (out_ >= 0) close(out_);
}

void HeadlessHost::send_raw(const std::string& line) {
    std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size() && in_ >= 0) {
        ssize_t n = write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-length or failed write fails the test and drops the rest of the line.
        if (n <= 0) {
            ADD_FAILURE() << "cannot write to the host: " << std::strerror(errno);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void HeadlessHost::send(const Json& line) { send_raw(line.dump()); }

void HeadlessHost::close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

std::optional<Json> HeadlessHost::next_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string text = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            // With exceptions off, bad text parses to a discarded value; the test fails but the
            // loop goes on to the next buffered line.
            Json line = Json::parse(text, nullptr, false);
            if (line.is_discarded()) {
                ADD_FAILURE() << "the host wrote a line that is not JSON: " << text;
                continue;
            }
            return line;
        }
        // Lines already buffered are still returned after the output ends; only an empty buffer
        // stops here.
        if (eof_ || out_ < 0) return std::nullopt;
        // The time left is measured again on each pass, so retries after EINTR share one deadline:
        // with a 10 s timeout and 4 s already spent, poll waits at most 6 s.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd pfd{out_, POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[4096];
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // End of output is recorded and the loop runs again so that a final complete line is still
        // returned; a trailing fragment with no newline never is.
        if (n <= 0) {
            eof_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

Json HeadlessHost::await_reply(long long id) {
    for (;;) {
        auto line = next_line();
        if (!line) {
            ADD_FAILURE() << "no reply to request " << id;
            return nullptr;
        }
        // Lines without this id, such as events, are kept in seen_ in the order they came.
        if (line->contains("id") && (*line)["id"] == id) return *line;
        seen_.push_back(*line);
    }
}

Json HeadlessHost::request(const std::string& command, const Json& args, const std::string& window,
                           bool shared_webview) {
    long long id = next_id_++;
    Json line = {{"id", id}, {"cmd", command}, {"args", args}, {"window", window}};
    if (shared_webview) line["sharedWebview"] = true;
    send(line);
    return await_reply(id);
}

Json HeadlessHost::shell_request(const std::string& command, const Json& args, const std::string& window) {
    long long id = next_id_++;
    send(Json{{"id", id}, {"shellCmd", command}, {"args", args}, {"window", window}});
    return await_reply(id);
}

int HeadlessHost::finish(std::vector<Json>& lines, std::chrono::milliseconds timeout) {
    close_input();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each wait gets only the time left before the shared deadline, so draining and reaping
    // together stay within `timeout`.
    while (auto line = next_line(std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now()))) {
        lines.push_back(*line);
    }
    if (pid_ <= 0) return -1;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // A signal death is reported as 128 plus the signal number, so SIGKILL gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(20000);
    }
    return -1;
}

}  // namespace velmora::testing
