/*
 * Support code for end-to-end tests that run the real application against a private Xvfb display
 * and a private D-Bus session bus. Process spawns a child with a merged environment and its output
 * in a log file, and reaps it lazily through running(). run_program, XServer, SessionBus and the
 * window queries all build on Process with bounded waits from wait_until, and the window queries
 * parse the text that xdotool, xwininfo and xprop print. Driver talks to the application's test
 * driver over a Unix socket as newline-separated JSON with request ids. TcpListener only reports
 * whether a connection arrived.
 */
#include "tests/e2e/app_harness.hpp"

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

// The parent's environment, read entry by entry to build the child's environment.
extern char** environ;

namespace velmora::tests::e2e {

namespace fs = std::filesystem;

// done is tested before the deadline, so it runs at least once even with a zero limit, and the
// last sleep can overshoot the limit by up to one step.
bool wait_until(const std::function<bool()>& done, Millis limit, Millis step) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(step);
    }
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velmora-e2e-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place inside pattern's own buffer.
    char* made = mkdtemp(pattern.data());
    // On failure path_ stays empty and the destructor removes nothing.
    path_ = made ? made : "";
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

// ---------------------------------------------------------------------------------------------------------

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& log_path)
    : log_path_(log_path) {
    // The parent's variables come first and env then overrides them; an empty value removes the
    // key, as with {"WAYLAND_DISPLAY", ""}. Entries without '=' are dropped.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [key, value] : env) {
        if (value.empty()) {
            merged.erase(key);
        } else {
            merged[key] = value;
        }
    }
    // env_text and argv_copy own the strings whose data() pointers fill envp and args, and they
    // outlive the spawn call.
    std::vector<std::string> env_text;
    for (const auto& [key, value] : merged) env_text.push_back(key + "=" + value);
    std::vector<char*> envp, args;
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& text : argv_copy) args.push_back(text.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in order: stdin from /dev/null, stdout appended to the log (created 0644),
    // then stderr duplicated from fd 1, so both streams land in one log.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // A failed spawn leaves pid_ at -1, so running() is false and wait_exit returns no status.
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
    if (running()) {
        signal(SIGKILL);
        wait_exit(5s);
    }
}

bool Process::running() {
    // Once a child is reaped its status is cached; waitpid is not called again for a pid that may
    // already be reused. A waitpid error (-1) also reports not running, with no status.
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        // A child killed by SIGKILL (9) gives 128 + 9 = 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return done == 0;
}

std::optional<int> Process::wait_exit(Millis limit) {
    wait_until([&] { return !running(); }, limit, 20ms);
    return status_;
}

// Only a child still unreaped is signalled.
void Process::signal(int number) {
    if (running()) kill(pid_, number);
}

// The whole log is read again on every call, so it includes output written since the last read.
std::string Process::log() const {
    std::ifstream file(log_path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

RunResult run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const std::string& scratch_dir, Millis limit) {
    static int counter = 0;
    // The pid and the call counter keep log names apart across processes and calls sharing one
    // scratch directory.
    std::string log =
        scratch_dir + "/run-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".log";
    Process process(argv, env, log);
    RunResult result;
    // A child still running after the limit gives -1 and is killed by Process's destructor when
    // this function returns.
    result.status = process.wait_exit(limit).value_or(-1);
    result.output = process.log();
    return result;
}

// ---------------------------------------------------------------------------------------------------------

XServer::XServer(const std::string& scratch_dir) {
    for (int number = 90; number <= 130; ++number) {
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        // An existing socket or lock file marks the display number as taken.
        if (fs::exists(socket) || fs::exists(lock)) continue;
        std::string display = ":" + std::to_string(number);
        auto process = std::make_unique<Process>(
            std::vector<std::string>{"Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                                     "-noreset"},
            std::map<std::string, std::string>{}, scratch_dir + "/xvfb" + std::to_string(number) + ".log");
        // Another test may have taken the number between the check and the start: the server is ours only
        // when the lock names its process (a server that lost the race ends at once).
        auto ours = [&, pid = process->pid()] {
            std::ifstream file(lock);
            pid_t owner = 0;
            return (file >> owner) && owner == pid && fs::exists(socket);
        };
        // The lock and the socket come before the server takes clients: it is ready once one is answered.
        // With -noreset the probe's leaving does not reset the server under the test's first client.
        auto answers = [&] {
            return run_program({"xdpyinfo", "-display", display}, {}, scratch_dir, 5s).status == 0;
        };
        // The first wait ends on ownership or on the server dying; the server must then still run
        // and answer. On failure the loop iteration drops the Process, killing it, and the next
        // number is tried; if none works, process_ stays null and ok() is false.
        if (wait_until([&] { return ours() || !process->running(); }, 10s) && process->running() &&
            wait_until(answers, 10s)) {
            display_ = display;
            process_ = std::move(process);
            return;
        }
    }
}

XServer::~XServer() {
    if (process_) {
        // If SIGTERM does not end Xvfb within 5 s, the Process destructor sends SIGKILL.
        process_->signal(SIGTERM);
        process_->wait_exit(5s);
    }
}

SessionBus::SessionBus(const std::string& scratch_dir) {
    std::string info = scratch_dir + "/bus-address";
    std::string log = scratch_dir + "/bus.log";
    // The holder writes its pid and the bus address, then waits; ending it ends dbus-run-session and the bus.
    std::string script = "printf '%s %s\\n' \"$$\" \"$DBUS_SESSION_BUS_ADDRESS\" > '" + info +
                         ".tmp' && mv '" + info + ".tmp' '" + info + "' && exec sleep 600";
    process_ =
        std::make_unique<Process>(std::vector<std::string>{"dbus-run-session", "--", "sh", "-c", script},
                                  std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", ""}}, log);
    // The mv makes the file appear only when complete, so its presence means both fields are
    // written. On timeout holder_ stays -1 and address_ empty, so ok() is false.
    if (!wait_until([&] { return fs::exists(info); }, 10s)) return;
    std::ifstream file(info);
    file >> holder_ >> address_;
}

SessionBus::~SessionBus() {
    if (holder_ > 0) kill(holder_, SIGTERM);
    // Ending the holder should end dbus-run-session; if it has not ended within 5 s it is killed.
    if (process_ && !process_->wait_exit(5s)) process_->signal(SIGKILL);
}

// ---------------------------------------------------------------------------------------------------------

std::vector<unsigned long> find_windows(const std::string& display, const std::string& title_pattern,
                                        const std::string& scratch_dir) {
    auto result = run_program({"xdotool", "search", "--onlyvisible", "--name", title_pattern},
                              {{"DISPLAY", display}}, scratch_dir);
    std::vector<unsigned long> ids;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        // Only lines starting with a digit are taken as window ids, since the log also holds
        // anything xdotool wrote to stderr.
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
            ids.push_back(std::stoul(line));
    }
    return ids;
}

std::optional<XWindow> window_info(const std::string& display, unsigned long id,
                                   const std::string& scratch_dir) {
    // Fields whose pattern does not match keep their defaults, such as zero sizes or an empty
    // role.
    std::map<std::string, std::string> env{{"DISPLAY", display}};
    auto info = run_program({"xwininfo", "-id", std::to_string(id)}, env, scratch_dir);
    if (info.status != 0) return std::nullopt;
    XWindow window;
    window.id = id;
    std::smatch match;
    // The greedy (.*) stops at the line end, so a title containing quotes is captured up to the
    // last quote on its line.
    if (std::regex_search(info.output, match, std::regex("Window id: \\S+ \"(.*)\"")))
        window.title = match[1];
    if (std::regex_search(info.output, match, std::regex("Width: (\\d+)")))
        window.width = std::stoi(match[1]);
    if (std::regex_search(info.output, match, std::regex("Height: (\\d+)")))
        window.height = std::stoi(match[1]);
    window.viewable = info.output.find("Map State: IsViewable") != std::string::npos;
    auto props =
        run_program({"xprop", "-id", std::to_string(id), "WM_WINDOW_ROLE", "WM_NORMAL_HINTS", "WM_STATE"},
                    env, scratch_dir);
    if (std::regex_search(props.output, match, std::regex("WM_WINDOW_ROLE\\(STRING\\) = \"(.*)\""))) {
        window.role = match[1];
    }
    // wm_state stays empty when xprop prints no WM_STATE contents.
    if (std::regex_search(props.output, match, std::regex("window state: (\\w+)")))
        window.wm_state = match[1];
    if (std::regex_search(props.output, match, std::regex("minimum size: (\\d+) by (\\d+)"))) {
        window.min_width = std::stoi(match[1]);
        window.min_height = std::stoi(match[2]);
    }
    return window;
}

std::optional<XWindow> find_window_by_role(const std::string& display, const std::string& role,
                                           const std::string& scratch_dir) {
    // The regex "." matches any title with at least one character; the first window in xdotool's
    // order with the role wins.
    for (auto id : find_windows(display, ".", scratch_dir)) {
        auto window = window_info(display, id, scratch_dir);
        if (window && window->role == role) return window;
    }
    return std::nullopt;
}

bool request_close(const std::string& display, unsigned long id) {
    // Each call opens and closes its own connection to the display.
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(connection, id, False, NoEventMask, &event);
    // XSync flushes the event to the server before the connection is closed.
    XSync(connection, False);
    XCloseDisplay(connection);
    // A nonzero status means the event was sent, not that the window acted on it.
    return sent != 0;
}

// ---------------------------------------------------------------------------------------------------------

Driver::Driver(const std::string& socket_path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address keeps a terminator; a path longer than sun_path is cut short.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    // A failed bind or listen leaves listener_ at -1, so accept returns false.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 1) != 0) {
        close(listener_);
        listener_ = -1;
    }
}

Driver::~Driver() {
    if (connection_ >= 0) close(connection_);
    if (listener_ >= 0) close(listener_);
}

bool Driver::accept(Millis limit) {
    if (listener_ < 0) return false;
    pollfd waiting{listener_, POLLIN, 0};
    // poll returns 1 only when the listener is readable; a timeout (0) or an error (-1) fails.
    if (poll(&waiting, 1, static_cast<int>(limit.count())) != 1) return false;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
}

// Returns the next line without its newline and keeps any later bytes in buffer_ for the next
// call.
std::optional<std::string> Driver::read_line(Millis limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        // The time left is recomputed on each pass, so the whole call stays within limit; under 1
        // ms left truncates to 0 and ends it.
        auto left = std::chrono::duration_cast<Millis>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd waiting{connection_, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(left)) != 1) return std::nullopt;
        char chunk[4096];
        ssize_t got = read(connection_, chunk, sizeof(chunk));
        // 0 means the peer closed; a partial line stays in buffer_.
        if (got <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

Json Driver::eval(const std::string& script, const std::string& window, Millis limit) {
    if (connection_ < 0) return {{"ok", false}, {"error", "the application never connected"}};
    // Ids increase per call, so a late reply to an earlier eval that timed out (say id 3) is
    // skipped while eval 4 waits.
    int id = next_id_++;
    std::string line = Json{{"id", id}, {"window", window}, {"script", script}}.dump() + "\n";
    // A short write counts as a hangup.
    if (write(connection_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return {{"ok", false}, {"error", "the application hung up"}};
    }
    // Each read_line gets the full limit, so a stream of unrelated lines can stretch the total
    // wait beyond it.
    while (auto reply = read_line(limit)) {
        // Parsing without exceptions turns a malformed line into a discarded value that is not an
        // object.
        Json parsed = Json::parse(*reply, nullptr, false);
        if (parsed.is_object() && parsed.value("id", -1) == id) return parsed;
    }
    return {{"ok", false}, {"error", "no reply within the limit"}};
}

bool Driver::page_ready(const std::string& window) {
    return wait_until(
        [&] {
            // A driverError object never equals true, so a failed probe is retried after 100 ms
            // until 20 s pass.
            return value("return document.readyState === 'complete' && !!window.__velmora", window, 5s) ==
                   Json(true);
        },
        20s, 100ms);
}

Json Driver::value(const std::string& script, const std::string& window, Millis limit) {
    Json reply = eval(script, window, limit);
    // A reply without "ok" counts as failed; a missing error text becomes "?".
    if (reply.value("ok", false)) return reply.value("value", Json());
    return {{"driverError", reply.value("error", std::string("?"))}};
}

// ---------------------------------------------------------------------------------------------------------

TcpListener::TcpListener(const std::string& host) {
    // Non-blocking, so accept4 after poll cannot hang; the zeroed port lets the system pick one,
    // read back by getsockname.
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    socklen_t size = sizeof(address);
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(socket_, 4) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // On any failure port_ stays 0.
        return;
    }
    port_ = ntohs(address.sin_port);
}

TcpListener::~TcpListener() {
    if (socket_ >= 0) close(socket_);
}

bool TcpListener::accepted_within(Millis limit) {
    pollfd waiting{socket_, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(limit.count())) != 1) return false;
    int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return false;
    // Only the arrival counts, so the connection is closed at once.
    close(connection);
    return true;
}

}  // namespace velmora::tests::e2e
