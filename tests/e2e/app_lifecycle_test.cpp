// The application's process over its life under a private X server and session bus: closing the last window
// while an RDP connect is under way, and the web process of a window ending.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "tests/e2e/app_harness.hpp"

namespace velmora::tests::e2e {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool process_alive(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

// The processes whose parent is `parent` and whose name (comm) is `name`.
std::set<pid_t> children_named(pid_t parent, const std::string& name) {
    std::set<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_text(entry.path() / "stat");
        // pid (comm) state ppid ...: the name may hold blanks and brackets, so it ends at the last ')'.
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == name) found.insert(std::stoi(pid));
    }
    return found;
}

// One private X server and session bus for every launch of a test; each launch has a home of its own.
class Desktop {
  public:
    Desktop() : x_(scratch_.path()), bus_(scratch_.path()) {}
    bool ok() const { return x_.ok() && bus_.ok(); }
    const std::string& dir() const { return scratch_.path(); }
    const std::string& display() const { return x_.display(); }

    std::map<std::string, std::string> env(const std::string& home, const std::string& driver_socket) const {
        return {{"DISPLAY", display()},
                {"WAYLAND_DISPLAY", ""},
                {"GDK_BACKEND", "x11"},
                {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                {"HOME", home},
                {"XDG_DATA_HOME", home + "/.local/share"},
                {"XDG_CONFIG_HOME", home + "/.config"},
                {"XDG_CACHE_HOME", home + "/.cache"},
                {"NO_AT_BRIDGE", "1"},
                {"VELMORA_TEST_DRIVER", driver_socket}};
    }

  private:
    TempDir scratch_;
    XServer x_;
    SessionBus bus_;
};

// One start of a program, its main page ready and the test driver connected to it.
class Launch {
  public:
    Launch(const Desktop& desktop, const std::string& program, const std::string& name,
           std::map<std::string, std::string> env_changes = {})
        : home_(desktop.dir() + "/" + name), driver_(desktop.dir() + "/" + name + ".sock") {
        fs::create_directories(home_);
        auto env = desktop.env(home_, desktop.dir() + "/" + name + ".sock");
        for (auto& [key, value] : env_changes) env[key] = value;
        process_ = std::make_unique<Process>(std::vector<std::string>{program}, env,
                                             desktop.dir() + "/" + name + ".log");
        ready_ = driver_.accept(30s) && page_ready("main");
    }

    bool ready() const { return ready_; }
    Driver& driver() { return driver_; }
    Process& process() { return *process_; }
    const std::string& home() const { return home_; }
    std::string log() const { return process_->log(); }

    bool page_ready(const std::string& window) { return driver_.page_ready(window); }

  private:
    std::string home_;
    Driver driver_;
    std::unique_ptr<Process> process_;
    bool ready_ = false;
};

Json rdp_profile(const std::string& id) {
    return Json{{"id", id},
                {"name", "Desk"},
                {"protocol", "rdp"},
                {"host", "desk.example"},
                {"username", ""},
                {"domain", ""},
                {"rdpTcpPort", 3389},
                {"rdpUdpPort", 3389},
                {"vncPort", 5900},
                {"sshPort", 22},
                {"sshTerminal", "xterm-256color"},
                {"x11Forwarding", false},
                {"x11Command", ""},
                {"x11CloseXquartz", false},
                {"udpPreferred", true},
                {"clipboard", true},
                {"audio", false},
                {"displayMode", "window"},
                {"width", 1600},
                {"height", 1000},
                {"resizeBehavior", "dynamic"},
                {"colorDepth", "auto"},
                {"sharedFolders", Json::array()},
                {"printer", false},
                {"smartcard", false},
                {"video", false},
                {"autoReconnect", true},
                {"gatewayEnabled", false},
                {"gatewayHost", ""},
                {"gatewayPort", 443},
                {"gatewayUsername", ""},
                {"gatewayDomain", ""},
                {"certificateMode", "tofu"},
                {"updatedAt", "2026-04-01T08:00:00.000Z"}};
}

class Lifecycle : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(desktop.ok()) << "no private X server or session bus could be started";
    }
    Desktop desktop;
};

// The main window closed by its page a few milliseconds after it asked for an RDP connect, at every moment of
// the launch's first steps: the process ends with 0 each time, and a client it started has read all of its
// arguments and the end of its input, rather than waiting on it or getting none.
TEST_F(Lifecycle, ClosingTheLastWindowDuringAnRdpConnectEndsTheProcessWithZero) {
    const std::string profile = rdp_profile("77777777-7777-4777-8777-777777777777").dump();
    constexpr int kRounds = 3;
    constexpr int kLatestCloseMs = 13;
    int exits_zero = 0, runs = 0, clients = 0;
    std::string complete_input;  // the argument lines of a client that got them all, as any run shows them
    std::vector<std::string> failures;
    for (int round = 0; round < kRounds; ++round) {
        for (int delay = 0; delay <= kLatestCloseMs; ++delay) {
            const std::string name = "run-" + std::to_string(round) + "-" + std::to_string(delay);
            const std::string record = desktop.dir() + "/" + name + "-client";
            fs::create_directories(record);
            Launch app(desktop, VELMORA_E2E_HOST_PATH, name,
                       {{"VELMORA_RDP_EXECUTABLE", VELMORA_FAKE_FREERDP}, {"FAKE_FREERDP_RECORD", record}});
            ASSERT_TRUE(app.ready()) << app.log();
            ++runs;
            // No reply is awaited: the page goes with its window.
            app.driver().eval("window.__velmora.invoke('connect_profile', {profile: " + profile +
                                  "}).catch(() => {});\n"
                                  "setTimeout(() => window.__velmora.shell('window.close', {}), " +
                                  std::to_string(delay) + ");\nreturn true;",
                              "main", 5s);
            const auto status = app.process().wait_exit(30s);
            if (status == 0) {
                ++exits_zero;
            } else {
                failures.push_back(name + ": " +
                                   (status ? "exit " + std::to_string(*status) : "still running") + "\n" +
                                   app.log());
            }
            if (!fs::exists(record + "/started")) continue;
            ++clients;
            const pid_t client = std::atoi(read_text(record + "/started").c_str());
            // The client reads its input to the end and records it; one left waiting on it never does.
            if (!wait_until([&] { return fs::exists(record + "/fds"); }, 15s)) {
                failures.push_back(name + ": the client still waits for its input");
                if (process_alive(client)) ::kill(client, SIGKILL);
                continue;
            }
            const std::string input = read_text(record + "/stdin");
            if (complete_input.empty()) complete_input = input;
            if (input != complete_input)
                failures.push_back(name + ": the client did not get all of its arguments:\n" + input);
        }
    }
    for (const auto& failure : failures) ADD_FAILURE() << failure;
    EXPECT_EQ(exits_zero, runs) << clients << " runs started a client";
    EXPECT_NE(complete_input.find("/v:desk.example"), std::string::npos) << complete_input;
}

// The web process of a window killed, as the system's memory killer or a fault in the web engine ends it: a
// session window says in place of its lost view what happened and how to open the session again; the main
// window loads its page again, which works as before, and says why.
TEST_F(Lifecycle, AWindowWhoseWebProcessEndsShowsItsPageAgain) {
    Launch app(desktop, VELMORA_APP_PATH, "app");
    ASSERT_TRUE(app.ready()) << app.log();
    const pid_t pid = app.process().pid();
    Driver& page = app.driver();
    const auto main_processes = children_named(pid, "WebKitWebProces");
    ASSERT_FALSE(main_processes.empty());

    const std::string session = "ssh-77777777-7777-4777-8777-777777777777";
    ASSERT_EQ(page.value("return await window.__velmora.shell('webview.create', {label: '" + session +
                         "', url: '/?terminal=77777777-7777-4777-8777-777777777777', title: 'Desk'})"
                         ".then(() => 'made', (e) => String(e));"),
              Json("made"));
    ASSERT_TRUE(app.page_ready(session));
    const Json language = page.value("return document.documentElement.lang", session);
    ASSERT_TRUE(language == "de" || language == "en") << language.dump();
    std::set<pid_t> session_processes;
    for (pid_t p : children_named(pid, "WebKitWebProces"))
        if (!main_processes.count(p)) session_processes.insert(p);
    // Pages of one origin may share a web process; then both windows lose theirs at once.
    const bool shared = session_processes.empty();
    for (pid_t p : shared ? main_processes : session_processes) ::kill(p, SIGKILL);

    Json lost;
    EXPECT_TRUE(wait_until(
        [&] {
            lost = page.value(
                "const h = document.getElementById('lost-view');\n"
                "return h ? [document.documentElement.lang, h.textContent,\n"
                "  document.getElementById('lost-view-reason').textContent,\n"
                "  document.getElementById('lost-view-reopen').textContent] : null;",
                session, 5s);
            return lost.is_array();
        },
        20s, 200ms))
        << lost.dump();
    // Said in the language the session's page showed itself in, which follows the desktop's here.
    const Json expected_lost =
        language == "de"
            ? Json::array(
                  {"de", "Die Ansicht dieser Sitzung ist verloren.", "Ihr Web-Prozess ist abgestürzt.",
                   "Um die Sitzung wieder zu sehen, schließen Sie dieses Fenster und verbinden Sie das "
                   "Profil im Hauptfenster erneut."})
            : Json::array(
                  {"en", "The view of this session was lost.", "Its web process crashed.",
                   "To see the session again, close this window and connect to the profile again from "
                   "the main window."});
    EXPECT_EQ(lost, expected_lost);

    if (!shared) {
        for (pid_t p : main_processes) ::kill(p, SIGKILL);
    }
    // The main page is back with its bridge, and its commands are answered.
    EXPECT_TRUE(wait_until(
        [&] {
            return page.value(
                       "return document.readyState === 'complete' && !!window.__velmora &&\n"
                       "  !!document.querySelector('#root *');",
                       "main", 5s) == Json(true);
        },
        20s, 200ms));
    EXPECT_EQ(
        page.value("return await window.__velmora.invoke('take_pending_link').then((v) => ({v}), (e) => "
                   "String(e));"),
        (Json{{"v", nullptr}}));
    EXPECT_TRUE(wait_until(
        [&] { return find_window_by_role(desktop.display(), "view-lost-notice", desktop.dir()).has_value(); },
        10s))
        << "the main window did not say that its page was loaded again";
    // Both windows were lost and shown again: the process lives on with both.
    EXPECT_TRUE(process_alive(pid));
}

}  // namespace
}  // namespace velmora::tests::e2e
