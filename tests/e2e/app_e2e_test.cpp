// The desktop application under a private X server and session bus, driven through its page.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/shell/shell.hpp"
#include "tests/e2e/app_harness.hpp"

namespace velmora::tests::e2e {
namespace {

namespace fs = std::filesystem;
using platform::shell::command_not_found_text;
using platform::shell::command_refused_text;

// One test's desktop: scratch folder (also the home of every launch), X server and session bus.
class Desktop {
  public:
    Desktop() : x_(scratch_.path()), bus_(scratch_.path()) { fs::create_directories(home()); }

    bool ok() const { return x_.ok() && bus_.ok(); }
    const std::string& dir() const { return scratch_.path(); }
    const std::string& display() const { return x_.display(); }
    std::string home() const { return scratch_.path() + "/home"; }

    std::map<std::string, std::string> env(const std::string& driver_socket = {}) const {
        return {{"DISPLAY", display()},
                {"WAYLAND_DISPLAY", ""},
                {"GDK_BACKEND", "x11"},
                {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                {"HOME", home()},
                {"XDG_DATA_HOME", home() + "/.local/share"},
                {"XDG_CONFIG_HOME", home() + "/.config"},
                {"XDG_CACHE_HOME", home() + "/.cache"},
                {"NO_AT_BRIDGE", "1"},
                {"VELMORA_TEST_DRIVER", driver_socket}};
    }

    std::optional<XWindow> window(const std::string& role) const {
        return find_window_by_role(display(), role, dir());
    }

    // Waits for the visible window with this role.
    std::optional<XWindow> wait_window(const std::string& role, Millis limit = 20s) const {
        std::optional<XWindow> found;
        wait_until([&] { return (found = window(role)).has_value(); }, limit, 100ms);
        return found;
    }

    // Starts a window manager on the display and waits until it has taken over.
    bool start_window_manager() {
        wm_ = std::make_unique<Process>(std::vector<std::string>{"openbox", "--sm-disable"}, env(),
                                        dir() + "/openbox.log");
        return wait_until(
            [&] {
                auto root = run_program({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"},
                                        {{"DISPLAY", display()}}, dir());
                return root.output.find("window id #") != std::string::npos;
            },
            10s, 100ms);
    }

  private:
    TempDir scratch_;
    XServer x_;
    SessionBus bus_;
    std::unique_ptr<Process> wm_;
};

// A launch of a program on the desktop, with the test driver connected to its main window.
class Launch {
  public:
    Launch(const Desktop& desktop, const std::string& program, std::vector<std::string> args = {},
           std::map<std::string, std::string> env_changes = {})
        : socket_(desktop.dir() + "/driver-" + std::to_string(++count_) + ".sock"), driver_(socket_) {
        auto env = desktop.env(socket_);
        for (auto& [key, value] : env_changes) env[key] = value;
        args.insert(args.begin(), program);
        process_ =
            std::make_unique<Process>(args, env, desktop.dir() + "/app-" + std::to_string(count_) + ".log");
        connected_ = driver_.accept(30s);
    }

    bool connected() const { return connected_; }
    Driver& driver() { return driver_; }
    Process& process() { return *process_; }

    bool page_ready(const std::string& window = "main") { return driver_.page_ready(window); }

  private:
    static inline int count_ = 0;
    std::string socket_;
    Driver driver_;
    std::unique_ptr<Process> process_;
    bool connected_ = false;
};

// Resolved value, or {"rejected": text} for a rejected call.
constexpr const char* kSettle =
    "const settle = (p) => p.then((value) => ({ value }), (error) => ({ rejected: String(error) }));\n";

Json settled(Driver& driver, const std::string& call, const std::string& window = "main") {
    return driver.value(std::string(kSettle) + "return await settle(" + call + ");", window);
}

// Each test has a desktop of its own; start() launches a program there and waits for its main page.
class Application : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(desktop.ok()) << "no private X server or session bus could be started";
    }

    // True once the program's test driver is connected and its main page is ready (log() tells why not).
    bool start(const std::string& program, std::vector<std::string> args = {},
               std::map<std::string, std::string> env_changes = {}) {
        launch_ = std::make_unique<Launch>(desktop, program, std::move(args), std::move(env_changes));
        return launch_->connected() && launch_->page_ready();
    }
    Launch& app() { return *launch_; }
    std::string log() const { return launch_ ? launch_->process().log() : std::string(); }

    Desktop desktop;

  private:
    std::unique_ptr<Launch> launch_;  // ends before the desktop it runs on
};

TEST_F(Application, MainWindowPageBridgePolicyAndClose) {
    ASSERT_TRUE(start(VELMORA_APP_PATH)) << log();

    auto main = desktop.wait_window("main");
    ASSERT_TRUE(main) << log();
    EXPECT_EQ(main->title, "VelmoraRDP");
    EXPECT_EQ(main->width, 1120);
    EXPECT_EQ(main->height, 760);
    EXPECT_EQ(main->min_width, 900);
    EXPECT_EQ(main->min_height, 600);
    // Kept for people to look at; a test run never compares it.
    app().driver().value(
        "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));\n"
        "await new Promise((r) => setTimeout(r, 500));");
    fs::create_directories(VELMORA_ARTIFACTS_DIR);
    auto shot = run_program(
        {"import", "-window", std::to_string(main->id), VELMORA_ARTIFACTS_DIR "/app-main-window.png"},
        {{"DISPLAY", desktop.display()}}, desktop.dir());
    EXPECT_EQ(shot.status, 0) << shot.output;

    // A resize below the minimum size ends at the minimum size.
    run_program({"xdotool", "windowsize", std::to_string(main->id), "500", "400"},
                {{"DISPLAY", desktop.display()}}, desktop.dir());
    std::optional<XWindow> resized;
    EXPECT_TRUE(wait_until(
        [&] {
            resized = window_info(desktop.display(), main->id, desktop.dir());
            return resized && resized->width == 900 && resized->height == 600;
        },
        5s))
        << (resized ? std::to_string(resized->width) + "x" + std::to_string(resized->height) : "gone");

    Driver& page = app().driver();
    EXPECT_EQ(page.value("return location.href"), "velmora-app://localhost/index.html");
    // The main window shows its page's document title (the unsaved mark among it).
    page.value("document.title = '\u2022 VelmoraRDP'; return null");
    EXPECT_TRUE(wait_until(
        [&] {
            auto w = desktop.window("main");
            return w && w->title == "\u2022 VelmoraRDP";
        },
        5s));
    EXPECT_EQ(settled(page, "window.__velmora.invoke('take_pending_link')"), (Json{{"value", nullptr}}));
    EXPECT_EQ(settled(page, "window.__velmora.invoke('take_pending_link ')"),
              (Json{{"rejected", command_not_found_text("take_pending_link ")}}));

    // The policy lets the page reach 127.0.0.1 and nothing else.
    TcpListener allowed("127.0.0.1");
    TcpListener other("127.0.0.2");
    ASSERT_GT(allowed.port(), 0);
    ASSERT_GT(other.port(), 0);
    std::string probe =
        "const seen = [];\n"
        "document.addEventListener('securitypolicyviolation', (e) => seen.push(e.violatedDirective));\n"
        "let outcome;\n"
        "try { new WebSocket('ws://127.0.0.2:" +
        std::to_string(other.port()) +
        "/'); outcome = 'created'; }\n"
        "catch (e) { outcome = 'threw ' + e.name; }\n"
        "new WebSocket('ws://127.0.0.1:" +
        std::to_string(allowed.port()) +
        "/');\n"
        "await new Promise((r) => setTimeout(r, 300));\n"
        "return { outcome, seen };";
    Json blocked = page.value(probe);
    EXPECT_TRUE(allowed.accepted_within(5s)) << "the allowed connection never arrived";
    EXPECT_FALSE(other.accepted_within(1s)) << "the page reached 127.0.0.2";
    EXPECT_EQ(blocked.value("seen", Json::array()), Json::array({"connect-src"})) << blocked.dump();

    // The shell's own window-changing commands are refused; the application's minimize_window works. With
    // no window manager to iconify it, the window is hidden with the application.
    for (const char* command : {"window.minimize", "window.hide", "window.show", "window.set_title",
                                "window.set_size", "dialog.message"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(settled(page, std::string("window.__velmora.shell('") + command +
                                    "', {title: 'x', message: 'x'})"),
                  (Json{{"rejected", command_refused_text(command, "main")}}));
    }
    EXPECT_EQ(settled(page, "window.__velmora.invoke('minimize_window')"), (Json{{"value", nullptr}}));
    EXPECT_TRUE(wait_until([&] { return !desktop.window("main"); }, 5s)) << "the main window stayed visible";

    // A launch without a link on the running application re-opens the main window and ends at once.
    auto second = run_program({VELMORA_APP_PATH}, desktop.env(), desktop.dir(), 15s);
    EXPECT_EQ(second.status, 0) << second.output;
    main = desktop.wait_window("main", 5s);
    ASSERT_TRUE(main) << "the re-open did not show the main window";

    // Closing the main window, as a window manager's close button does, ends the process.
    ASSERT_TRUE(request_close(desktop.display(), main->id));
    EXPECT_EQ(app().process().wait_exit(15s), std::optional<int>(0)) << log();
}

// With a window manager to iconify it, minimize_window iconifies the calling window and hides nothing;
// minimize_terminal_window does the same for its window.
TEST_F(Application, MinimizeCommandsIconifyUnderAWindowManager) {
    ASSERT_TRUE(desktop.start_window_manager());
    ASSERT_TRUE(start(VELMORA_E2E_HOST_PATH)) << log();
    Driver& page = app().driver();
    ASSERT_EQ(
        settled(page, "window.__velmora.shell('webview.create', {label: 'ssh-m', url: '/?terminal=m'})"),
        (Json{{"value", nullptr}}));
    ASSERT_TRUE(app().page_ready("ssh-m"));
    auto main = desktop.wait_window("main");
    auto terminal = desktop.wait_window("ssh-m");
    ASSERT_TRUE(main && terminal);

    auto state_of = [&](unsigned long id) {
        auto window = window_info(desktop.display(), id, desktop.dir());
        return window ? window->wm_state : std::string("gone");
    };
    EXPECT_EQ(settled(page, "window.__velmora.invoke('minimize_terminal_window')", "ssh-m"),
              (Json{{"value", nullptr}}));
    EXPECT_TRUE(wait_until([&] { return state_of(terminal->id) == "Iconic"; }, 5s)) << state_of(terminal->id);
    EXPECT_EQ(settled(page, "window.__velmora.invoke('minimize_window')"), (Json{{"value", nullptr}}));
    EXPECT_TRUE(wait_until([&] { return state_of(main->id) == "Iconic"; }, 5s)) << state_of(main->id);
    // Hiding the application would have withdrawn the windows; they stay iconified.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(state_of(main->id), "Iconic");
    EXPECT_EQ(state_of(terminal->id), "Iconic");

    // A launch without a link brings the main window back.
    EXPECT_EQ(run_program({VELMORA_E2E_HOST_PATH}, desktop.env(), desktop.dir(), 15s).status, 0);
    EXPECT_TRUE(wait_until([&] { return state_of(main->id) == "Normal"; }, 5s)) << state_of(main->id);
    EXPECT_EQ(state_of(terminal->id), "Iconic");
}

TEST_F(Application, LaunchLinkAndSecondLaunchReachTheRunningApplication) {
    ASSERT_TRUE(start(VELMORA_E2E_HOST_PATH, {"velmora://connect?id=first"})) << log();
    Driver& page = app().driver();

    // The link of the first launch was stored by the setup step, before the page existed.
    EXPECT_EQ(settled(page, "window.__velmora.invoke('take_pending_link')"), (Json{{"value", "first"}}));
    ASSERT_EQ(page.value("window.__seen = [];\n"
                         "await window.__velmora.listen('deep-link-connect', (p) => window.__seen.push(p));\n"
                         "return true;"),
              Json(true));

    auto second =
        run_program({VELMORA_E2E_HOST_PATH, "velmora://connect?id=abc"}, desktop.env(), desktop.dir(), 15s);
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_TRUE(wait_until([&] { return page.value("return window.__seen.length") == Json(1); }, 10s));
    EXPECT_EQ(page.value("return window.__seen"), Json::array({nullptr}));
    EXPECT_EQ(settled(page, "window.__velmora.invoke('take_pending_link')"), (Json{{"value", "abc"}}));
    EXPECT_EQ(settled(page, "window.__velmora.invoke('take_pending_link')"), (Json{{"value", nullptr}}));

    // Links reach the running application as they were written: the hand-over between the instances keeps
    // letter case, percent escapes, plus signs and fragments for the link rules to read.
    struct LinkCase {
        std::vector<std::string> urls;
        Json stored;  // what take_pending_link then gives
        int announcements;
    };
    const LinkCase links[] = {
        {{"velmora://connect?x=1&id=%20abc+def%20"}, "abc def", 1},
        {{"VELMORA://connect?id=upper"}, "upper", 1},
        {{"velmora://connect/some/path?id=p1#id=xyz"}, "p1", 1},
        {{"velmora://connect?id=%FF"}, "\xEF\xBF\xBD", 1},
        {{"velmora:connect?id=nohost"}, nullptr, 0},
        {{"velmora://connect?id=A", "velmora://connect?id=B"}, "B", 2},
    };
    for (const auto& link : links) {
        SCOPED_TRACE(link.urls.front());
        page.value("window.__seen = []; return true;");
        std::vector<std::string> argv{VELMORA_E2E_HOST_PATH};
        argv.insert(argv.end(), link.urls.begin(), link.urls.end());
        EXPECT_EQ(run_program(argv, desktop.env(), desktop.dir(), 15s).status, 0);
        if (link.announcements > 0) {
            EXPECT_TRUE(wait_until(
                [&] { return page.value("return window.__seen.length") == Json(link.announcements); }, 10s));
        } else {
            // Nothing to wait for; a round trip to the page lets a wrongly handled link show up.
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(page.value("return window.__seen.length"), Json(0));
        }
        EXPECT_EQ(settled(page, "window.__velmora.invoke('take_pending_link')"),
                  (Json{{"value", link.stored}}));
    }

    // The second launch opened no window of its own.
    EXPECT_EQ(find_windows(desktop.display(), "^VelmoraRDP$", desktop.dir()).size(), 1u);
}

TEST_F(Application, EventsFromManyThreadsReachEveryPageInOrder) {
    ASSERT_TRUE(start(VELMORA_E2E_HOST_PATH)) << log();
    Driver& page = app().driver();

    ASSERT_EQ(settled(page,
                      "window.__velmora.shell('webview.create', {label: 'ssh-e2e', url: '/?terminal=e2e', "
                      "title: 'e2e', width: 700, height: 500})"),
              (Json{{"value", nullptr}}));
    ASSERT_TRUE(app().page_ready("ssh-e2e"));
    const std::string listen =
        "window.__ticks = [];\n"
        "await window.__velmora.listen('e2e-tick', (p) => window.__ticks.push([p, Object.keys(p).join()]));\n"
        "return true;";
    ASSERT_EQ(page.value(listen, "main"), Json(true));
    ASSERT_EQ(page.value(listen, "ssh-e2e"), Json(true));

    constexpr int kThreads = 4, kEach = 200;
    EXPECT_EQ(settled(page, "window.__velmora.invoke('e2e_emit_from_threads', {threads: 4, each: 200})"),
              (Json{{"value", kThreads * kEach}}));
    for (const char* window : {"main", "ssh-e2e"}) {
        SCOPED_TRACE(window);
        EXPECT_TRUE(wait_until(
            [&] { return page.value("return window.__ticks.length", window) == Json(kThreads * kEach); },
            10s));
        // Every thread's events arrive in the order that thread emitted them; a payload written as text
        // arrives as it was written, keys in its own order.
        Json ticks = page.value("return window.__ticks", window);
        std::vector<int> next(kThreads, 0);
        bool in_order = ticks.is_array(), as_written = ticks.is_array();
        for (const auto& tick : ticks) {
            const Json& payload = tick.at(0);
            int thread = payload.value("thread", -1);
            if (thread < 0 || thread >= kThreads || payload.value("n", -1) != next[thread]++)
                in_order = false;
            if (tick.at(1) != (thread % 2 ? "thread,n,by" : "n,thread")) as_written = false;
        }
        EXPECT_TRUE(in_order) << ticks.dump().substr(0, 400);
        EXPECT_TRUE(as_written) << ticks.dump().substr(0, 400);
    }
}

TEST_F(Application, WebviewWindowsByLabelWithTheirPermissions) {
    ASSERT_TRUE(start(VELMORA_E2E_HOST_PATH)) << log();
    Driver& page = app().driver();

    const std::string create =
        "window.__velmora.shell('webview.create', {label: 'vnc-a1', url: '/?vnc=a1', title: 'A — "
        "VelmoraRDP', "
        "width: 1280, height: 820, minWidth: 700, minHeight: 500, resizable: true, center: true})";
    ASSERT_EQ(settled(page, create), (Json{{"value", nullptr}}));
    auto vnc = desktop.wait_window("vnc-a1");
    ASSERT_TRUE(vnc);
    EXPECT_EQ(vnc->width, 1280);
    EXPECT_EQ(vnc->height, 820);
    EXPECT_EQ(vnc->min_width, 700);
    EXPECT_EQ(vnc->min_height, 500);
    ASSERT_TRUE(app().page_ready("vnc-a1"));
    EXPECT_EQ(page.value("return location.href", "vnc-a1"), "velmora-app://localhost/?vnc=a1");
    // A window the page opens keeps the title it was given, whatever its document title says.
    page.value("document.title = 'Other'; return null", "vnc-a1");
    std::this_thread::sleep_for(300ms);
    auto titled = desktop.window("vnc-a1");
    ASSERT_TRUE(titled);
    EXPECT_EQ(titled->title, "A — VelmoraRDP");

    EXPECT_EQ(settled(page, create), (Json{{"rejected", "a window with the label vnc-a1 already exists"}}));
    EXPECT_EQ(
        settled(page,
                "window.__velmora.shell('webview.create', {label: 'vnc-web', url: 'https://127.0.0.1/'})"),
        (Json{{"rejected", "the page address https://127.0.0.1/ is not on velmora-app://localhost"}}));
    EXPECT_EQ(settled(page, "window.__velmora.shell('window.list')"), (Json{{"value", {"main", "vnc-a1"}}}));
    EXPECT_EQ(settled(page, "window.__velmora.shell('window.focus', {label: 'vnc-zz'})"),
              (Json{{"rejected", "window vnc-zz not found"}}));
    EXPECT_EQ(settled(page, "window.__velmora.shell('window.focus', {label: 'vnc-a1'})"),
              (Json{{"value", nullptr}}));

    // A window whose label matches no capability pattern may call no shell command, yet every application
    // command; one with a permitted prefix may list, focus and close.
    ASSERT_EQ(settled(page, "window.__velmora.shell('webview.create', {label: 'mainx', url: 'index.html'})"),
              (Json{{"value", nullptr}}));
    ASSERT_TRUE(app().page_ready("mainx"));
    EXPECT_EQ(settled(page, "window.__velmora.shell('window.list')", "mainx"),
              (Json{{"rejected", command_refused_text("window.list", "mainx")}}));
    EXPECT_EQ(settled(page, "window.__velmora.listen('deep-link-connect', () => {})", "mainx"),
              (Json{{"rejected", command_refused_text("event.listen", "mainx")}}));
    EXPECT_EQ(settled(page, "window.__velmora.invoke('take_pending_link')", "mainx"),
              (Json{{"value", nullptr}}));
    EXPECT_EQ(settled(page, "window.__velmora.shell('window.list')", "vnc-a1"),
              (Json{{"value", {"main", "vnc-a1", "mainx"}}}));
    // Pages stay on the app origin: a navigation elsewhere is ignored (no request leaves), one within it
    // goes ahead.
    TcpListener elsewhere("127.0.0.1");
    ASSERT_GT(elsewhere.port(), 0);
    EXPECT_EQ(
        page.value("location.href = 'http://127.0.0.1:" + std::to_string(elsewhere.port()) +
                       "/elsewhere';\nawait new Promise((r) => setTimeout(r, 300));\nreturn location.href;",
                   "mainx"),
        "velmora-app://localhost/index.html");
    EXPECT_FALSE(elsewhere.accepted_within(1s)) << "the page navigated away from the app origin";
    page.value("location.href = '/?terminal=moved'; return true;", "mainx");
    EXPECT_TRUE(wait_until(
        [&] {
            return page.value("return location.href", "mainx") ==
                   Json("velmora-app://localhost/?terminal=moved");
        },
        5s));
    // The calling page is its window's only web view, so the webview-window commands run.
    EXPECT_EQ(settled(page, "window.__velmora.invoke('minimize_terminal_window')", "vnc-a1"),
              (Json{{"value", nullptr}}));

    // Closing the current window closes that one only; the application runs on.
    // (The page goes with its window, so what its call returned cannot be read back here.)
    page.value("window.__velmora.shell('window.close'); return true;", "vnc-a1");
    EXPECT_TRUE(wait_until([&] { return !desktop.window("vnc-a1"); }, 5s));
    EXPECT_TRUE(page.value("return 1", "vnc-a1").contains("driverError"));
    EXPECT_EQ(settled(page, "window.__velmora.shell('window.list')"), (Json{{"value", {"main", "mainx"}}}));
    EXPECT_TRUE(app().process().running());
}

TEST_F(Application, LocalStorageIsSharedByTheWindowsAndKeptAcrossRuns) {
    ASSERT_TRUE(start(VELMORA_E2E_HOST_PATH)) << log();
    Driver& page = app().driver();
    ASSERT_EQ(page.value("localStorage.setItem('velmora:theme:v1', 'dark'); return true;"), Json(true));
    ASSERT_EQ(settled(page, "window.__velmora.shell('webview.create', {label: 'vnc-s', url: '/?vnc=s'})"),
              (Json{{"value", nullptr}}));
    ASSERT_TRUE(app().page_ready("vnc-s"));
    EXPECT_EQ(page.value("return localStorage.getItem('velmora:theme:v1')", "vnc-s"), "dark");

    // The process ends with its last window; the next run of the same user finds the setting.
    for (const char* role : {"vnc-s", "main"}) {
        auto window = desktop.wait_window(role);
        ASSERT_TRUE(window) << role;
        ASSERT_TRUE(request_close(desktop.display(), window->id));
    }
    ASSERT_EQ(app().process().wait_exit(15s), std::optional<int>(0)) << log();
    ASSERT_TRUE(start(VELMORA_E2E_HOST_PATH)) << log();
    EXPECT_EQ(app().driver().value("return localStorage.getItem('velmora:theme:v1')"), "dark");
}

TEST_F(Application, QuestionAndFolderPickerAnswerLater) {
    ASSERT_TRUE(start(VELMORA_E2E_HOST_PATH)) << log();
    Driver& page = app().driver();
    std::string folder = desktop.dir() + "/chosen folder";
    fs::create_directories(folder);

    using Keys = std::vector<std::vector<std::string>>;  // xdotool runs; none: closed as by its close button
    struct Case {
        const char* name;
        std::string call;
        std::string dialog_title;
        Keys answer_by;
        Json answer;
    };
    const Case cases[] = {
        {"question closed",
         "window.__velmora.shell('dialog.ask', {message: 'Delete it?', title: 'Q1 e2e', kind: 'warning'})",
         "Q1 e2e",
         {},
         false},
        {"question answered yes",
         "window.__velmora.shell('dialog.ask', {message: 'Really?', title: 'Q2 e2e'})",
         "Q2 e2e",
         {{"key", "alt+y"}},
         true},
        {"picker closed",
         "window.__velmora.shell('dialog.open', {directory: true, multiple: false, title: 'P1 e2e'})",
         "P1 e2e",
         {},
         nullptr},
        // The first Return opens the typed folder in the picker, the second chooses it.
        {"picker given a folder",
         "window.__velmora.shell('dialog.open', {directory: true, multiple: false, title: 'P2 e2e'})",
         "P2 e2e",
         {{"key", "ctrl+l"},
          {"type", "--delay", "5", folder},
          {"key", "Return"},
          {"sleep", "0.5"},
          {"key", "Return"}},
         folder},
    };
    std::map<std::string, std::string> x_env{{"DISPLAY", desktop.display()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(page.value(std::string(kSettle) + "window.__answer = 'pending';\nsettle(" + c.call +
                             ").then((r) => { window.__answer = r; });\nreturn true;"),
                  Json(true));
        std::vector<unsigned long> dialogs;
        ASSERT_TRUE(wait_until(
            [&] {
                return !(dialogs = find_windows(desktop.display(), "^" + c.dialog_title + "$", desktop.dir()))
                            .empty();
            },
            10s));
        // The page goes on while the dialog waits for its answer.
        EXPECT_EQ(page.value("return window.__answer"), "pending");
        EXPECT_EQ(settled(page, "window.__velmora.invoke('take_pending_link')"), (Json{{"value", nullptr}}));
        if (c.answer_by.empty()) {
            ASSERT_TRUE(request_close(desktop.display(), dialogs.front()));
        } else {
            run_program({"xdotool", "windowfocus", "--sync", std::to_string(dialogs.front())}, x_env,
                        desktop.dir());
            for (auto args : c.answer_by) {
                args.insert(args.begin(), "xdotool");
                run_program(args, x_env, desktop.dir());
            }
        }
        EXPECT_TRUE(wait_until([&] { return page.value("return window.__answer") != Json("pending"); }, 10s));
        EXPECT_EQ(page.value("return window.__answer"), (Json{{"value", c.answer}}));
    }

    EXPECT_EQ(settled(page, "window.__velmora.shell('dialog.open', {directory: false, title: 'x'})"),
              (Json{{"rejected", "the shell's picker chooses one folder only"}}));
}

TEST_F(Application, RunsWithoutSessionBusWithAWarning) {
    ASSERT_TRUE(start(VELMORA_E2E_HOST_PATH, {},
                      {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + desktop.dir() + "/no-bus-here"}}))
        << log();
    EXPECT_EQ(settled(app().driver(), "window.__velmora.invoke('take_pending_link')"),
              (Json{{"value", nullptr}}));
    EXPECT_NE(app().process().log().find("warning: no D-Bus session bus"), std::string::npos) << log();
    auto main = desktop.wait_window("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(request_close(desktop.display(), main->id));
    EXPECT_EQ(app().process().wait_exit(15s), std::optional<int>(0));
}

TEST_F(Application, DesktopEntryHandsVelmoraLinksToTheInstalledApplication) {
    std::string prefix = desktop.dir() + "/prefix";
    auto installed =
        run_program({"cmake", "--install", VELMORA_BUILD_DIR, "--prefix", prefix, "--component", "app"}, {},
                    desktop.dir(), 60s);
    ASSERT_EQ(installed.status, 0) << installed.output;
    for (const char* size : {"32x32", "128x128", "256x256"}) {
        EXPECT_TRUE(fs::exists(prefix + "/share/icons/hicolor/" + size + "/apps/com.quarnel.velmora.png"))
            << size;
    }
    std::ifstream entry_file(prefix + "/share/applications/com.quarnel.velmora.desktop");
    std::string entry((std::istreambuf_iterator<char>(entry_file)), std::istreambuf_iterator<char>());
    for (const std::string& line :
         std::vector<std::string>{"Name=VelmoraRDP", "MimeType=x-scheme-handler/velmora;",
                                  "Exec=" + prefix + "/bin/velmora %u", "Icon=com.quarnel.velmora"}) {
        EXPECT_NE(entry.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << entry;
    }

    ASSERT_TRUE(start(prefix + "/bin/velmora")) << log();
    ASSERT_EQ(app().driver().value(
                  "window.__seen = [];\n"
                  "await window.__velmora.listen('deep-link-connect', (p) => window.__seen.push(p));\n"
                  "return true;"),
              Json(true));

    // The desktop opens the link with the handler its entry declares, as a browser or `xdg-open` would.
    auto env = desktop.env();
    env["XDG_DATA_DIRS"] = prefix + "/share";
    auto chosen = run_program({"gio", "mime", "x-scheme-handler/velmora", "com.quarnel.velmora.desktop"}, env,
                              desktop.dir());
    ASSERT_EQ(chosen.status, 0) << chosen.output;
    auto opened = run_program({"gio", "open", "velmora://connect?id=abc"}, env, desktop.dir(), 20s);
    EXPECT_EQ(opened.status, 0) << opened.output;
    EXPECT_TRUE(
        wait_until([&] { return app().driver().value("return window.__seen.length") == Json(1); }, 15s))
        << log();
}

}  // namespace
}  // namespace velmora::tests::e2e
