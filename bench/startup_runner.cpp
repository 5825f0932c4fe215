// Start-up time from exec to the first top-level window mapped on the X server and from exec to the page's
// first command, for the application and for the minimal WebKitGTK window, alternating runs so that both see
// the same machine state; prints medians, their ratios and their differences.
//
//   startup_runner RUNS APP_PROGRAM MINIMAL_PROGRAM
//
// The runner watches the root window of $DISPLAY for the map itself, so neither program needs a hook; the
// display must be private to the benchmark (no window manager, no other client mapping windows).
#include <X11/Xlib.h>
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

struct Times {
    double mapped_ms;
    double first_command_ms;
};

// True when a top-level window of another client was mapped since the last call (events before are dropped).
bool window_mapped(Display* display) {
    bool mapped = false;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect) mapped = true;
    }
    return mapped;
}

// Milliseconds from exec to the window's map and to the child's report, or none when either did not come
// within 60 s.
std::optional<Times> one_run(Display* display, const std::string& program) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    XSync(display, False);
    window_mapped(display);  // the previous run's windows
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
    long long mapped = 0;
    long long deadline = started + 60LL * 1000000000LL;
    while (text.find('\n') == std::string::npos || mapped == 0) {
        if (mapped == 0 && window_mapped(display)) {
            mapped = monotonic_ns();
            continue;
        }
        int left_ms = static_cast<int>((deadline - monotonic_ns()) / 1000000);
        pollfd waiting[2] = {{ConnectionNumber(display), POLLIN, 0}, {out[0], POLLIN, 0}};
        nfds_t count = text.find('\n') == std::string::npos ? 2 : 1;
        if (left_ms <= 0 || poll(waiting, count, left_ms) <= 0) break;
        if (waiting[0].revents & POLLIN) {
            if (mapped == 0 && window_mapped(display)) mapped = monotonic_ns();
        }
        if (count == 2 && waiting[1].revents) {
            char chunk[256];
            ssize_t got = read(out[0], chunk, sizeof(chunk));
            if (got <= 0) break;
            text.append(chunk, static_cast<std::size_t>(got));
        }
    }
    close(out[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    long long reported = 0;
    if (mapped == 0 || std::sscanf(text.c_str(), "first-command %lld", &reported) != 1) return std::nullopt;
    return Times{static_cast<double>(mapped - started) / 1e6, static_cast<double>(reported - started) / 1e6};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print_figure(const char* what, const char* const names[2], const std::vector<double> (&ms)[2],
                  int runs) {
    std::printf("%s\n", what);
    for (int v = 0; v < 2; ++v) {
        std::printf("  %-26s median %7.1f ms  min %7.1f ms  max %7.1f ms  (%d runs)\n", names[v],
                    median(ms[v]), *std::min_element(ms[v].begin(), ms[v].end()),
                    *std::max_element(ms[v].begin(), ms[v].end()), runs);
    }
    std::printf("  application / minimal (medians): %.2f, application - minimal: %+.1f ms\n",
                median(ms[0]) / median(ms[1]), median(ms[0]) - median(ms[1]));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s RUNS APP_PROGRAM MINIMAL_PROGRAM\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    int runs = std::max(1, std::atoi(argv[1]));
    const std::string programs[2] = {argv[2], argv[3]};
    const char* const names[2] = {"application", "minimal WebKitGTK window"};
    std::vector<double> mapped[2], first_command[2];
    // One unmeasured run each first: the first start of the web process pays for cold caches.
    for (const auto& program : programs) one_run(display, program);
    for (int i = 0; i < runs; ++i) {
        for (int v = 0; v < 2; ++v) {
            auto times = one_run(display, programs[v]);
            if (!times) {
                std::fprintf(stderr, "%s: no mapped window and first command within 60 s\n", names[v]);
                return 1;
            }
            mapped[v].push_back(times->mapped_ms);
            first_command[v].push_back(times->first_command_ms);
        }
    }
    print_figure("exec to the window mapped", names, mapped, runs);
    print_figure("exec to the page's first command", names, first_command, runs);
    XCloseDisplay(display);
    return 0;
}
