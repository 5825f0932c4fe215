// Start-up time from exec to the page's first command, for the application and for the minimal WebKitGTK
// window, alternating runs so that both see the same machine state; prints medians and their ratio.
//
//   startup_runner RUNS APP_PROGRAM MINIMAL_PROGRAM
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Milliseconds from exec to the child's report, or none when it did not report within 60 s.
std::optional<double> one_run(const std::string& program) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    long long started = monotonic_ns();
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::string text;
    long long deadline = started + 60LL * 1000000000LL;
    while (text.find('\n') == std::string::npos) {
        int left_ms = static_cast<int>((deadline - monotonic_ns()) / 1000000);
        pollfd waiting{out[0], POLLIN, 0};
        if (left_ms <= 0 || poll(&waiting, 1, left_ms) != 1) break;
        char chunk[256];
        ssize_t got = read(out[0], chunk, sizeof(chunk));
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(out[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    long long reported = 0;
    if (std::sscanf(text.c_str(), "first-command %lld", &reported) != 1) return std::nullopt;
    return static_cast<double>(reported - started) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s RUNS APP_PROGRAM MINIMAL_PROGRAM\n", argv[0]);
        return 2;
    }
    int runs = std::max(1, std::atoi(argv[1]));
    const std::string programs[2] = {argv[2], argv[3]};
    const char* names[2] = {"application", "minimal WebKitGTK window"};
    std::vector<double> times[2];
    // One unmeasured run each first: the first start of the web process pays for cold caches.
    for (const auto& program : programs) one_run(program);
    for (int i = 0; i < runs; ++i) {
        for (int v = 0; v < 2; ++v) {
            auto ms = one_run(programs[v]);
            if (!ms) {
                std::fprintf(stderr, "%s: no first command within 60 s\n", names[v]);
                return 1;
            }
            times[v].push_back(*ms);
        }
    }
    for (int v = 0; v < 2; ++v) {
        std::printf("%-26s median %7.1f ms  min %7.1f ms  max %7.1f ms  (%d runs)\n", names[v],
                    median(times[v]), *std::min_element(times[v].begin(), times[v].end()),
                    *std::max_element(times[v].begin(), times[v].end()), runs);
    }
    std::printf("ratio application / minimal (medians): %.2f\n", median(times[0]) / median(times[1]));
    return 0;
}
