// What the application tests need around the real program: a private X server and session bus, child
// processes with bounded waits, the X11 view of a window, and the test driver's socket.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmora::tests::e2e {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// Polls `done` until it holds or `limit` has passed.
bool wait_until(const std::function<bool()>& done, Millis limit, Millis step = 50ms);

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// One child process; its standard output and error go to `log_path`. Killed (SIGKILL) when dropped while
// still running.
class Process {
  public:
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& log_path);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The exit status (128 + signal for a signalled child), or none when it has not ended within `limit`.
    std::optional<int> wait_exit(Millis limit);
    void signal(int number);
    std::string log() const;

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string log_path_;
};

// Runs a short program to its end (bounded) and gives its exit status and output.
struct RunResult {
    int status = -1;
    std::string output;
};
RunResult run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const std::string& scratch_dir, Millis limit = 10s);

// An X server of its own on the first free display from :90 to :130.
class XServer {
  public:
    explicit XServer(const std::string& scratch_dir);
    ~XServer();
    const std::string& display() const { return display_; }
    bool ok() const { return process_ != nullptr; }

  private:
    std::string display_;
    std::unique_ptr<Process> process_;
};

// A session bus from dbus-run-session, shared by every launch of one test; it ends with the object.
class SessionBus {
  public:
    explicit SessionBus(const std::string& scratch_dir);
    ~SessionBus();
    const std::string& address() const { return address_; }
    bool ok() const { return !address_.empty(); }

  private:
    std::unique_ptr<Process> process_;
    pid_t holder_ = -1;  // the child of dbus-run-session; its end ends the bus
    std::string address_;
};

// The X11 view of a top-level window.
struct XWindow {
    unsigned long id = 0;
    std::string title;
    std::string role;
    int width = 0;
    int height = 0;
    bool viewable = false;
    int min_width = 0;
    int min_height = 0;
    std::string wm_state;  // "Normal", "Iconic", "Withdrawn", or empty without a window manager's word
};
std::vector<unsigned long> find_windows(const std::string& display, const std::string& title_pattern,
                                        const std::string& scratch_dir);
std::optional<XWindow> window_info(const std::string& display, unsigned long id,
                                   const std::string& scratch_dir);
// The visible window whose role is `role`.
std::optional<XWindow> find_window_by_role(const std::string& display, const std::string& role,
                                           const std::string& scratch_dir);
// What a window manager's close button does: WM_DELETE_WINDOW to the window.
bool request_close(const std::string& display, unsigned long id);

// The test side of the application's test driver: a Unix socket the application connects to.
class Driver {
  public:
    explicit Driver(const std::string& socket_path);
    ~Driver();
    bool accept(Millis limit);
    // Evaluates `script` (the body of an async function) in the window's page; the driver's reply line.
    Json eval(const std::string& script, const std::string& window = "main", Millis limit = 15s);
    // The returned value, or a JSON object {"driverError": ...} when the evaluation failed.
    Json value(const std::string& script, const std::string& window = "main", Millis limit = 15s);
    // Waits until the page in `window` has loaded and its bridge is in place.
    bool page_ready(const std::string& window = "main");

  private:
    std::optional<std::string> read_line(Millis limit);
    int listener_ = -1;
    int connection_ = -1;
    std::string buffer_;
    int next_id_ = 1;
};

// A TCP listener on `host` at a port of the system's choosing, for the policy checks of the page.
class TcpListener {
  public:
    explicit TcpListener(const std::string& host);
    ~TcpListener();
    int port() const { return port_; }
    // True when a connection arrived within `limit`.
    bool accepted_within(Millis limit);

  private:
    int socket_ = -1;
    int port_ = 0;
};

}  // namespace velmora::tests::e2e
