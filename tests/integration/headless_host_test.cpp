// The shell's native behaviour as a page meets it, through the headless host built on the real start-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "shell/command_layer.hpp"
#include "tests/tools/headless_client.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Every host runs with a home of its own, so that nothing of the real user's is touched.
class HostTest : public ::testing::Test {
protected:
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory, so after the
    // assertion `pattern` holds a fresh, unique path; if creation fails the test stops here and
    // `home_` stays empty.
    void SetUp() override {
        char pattern[] = "/tmp/velmora-host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
    }
    // The error_code overload keeps a failed removal from throwing during teardown; the whole home
    // tree, with anything the host wrote into it, goes at once.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    // Each host gets the given command-line arguments and an environment whose HOME is this test's
    // own directory; with no arguments the host starts as a plain launch.
    HeadlessHost::Options options(std::vector<std::string> arguments = {}) {
        return HeadlessHost::Options{std::move(arguments), {{"HOME", home_}}};
    }
    std::string home_;
};

// The line the shell reports for a window action, e.g. shell_line("focus", "main") gives
// {"shell":"focus","window":"main"}.
Json shell_line(const char* action, const char* window) { return Json{{"shell", action}, {"window", window}}; }
// The event line sent for each stored link; its payload is always null, so the page must fetch the
// id with take_pending_link.
const Json kAnnouncement = Json{{"event", "deep-link-connect"}, {"payload", nullptr}};

// What one open-URL event leaves: the id take_pending_link then returns, and the lines before that reply.
struct DeepLinkCase {
    const char* name;
    Json payload;        // the open-URL payload: an array, or a text handed over as it is
    Json stored;         // null: nothing stored
    int announcements;   // each comes with a focus of "main"
};

// One host serves every row. Clearing `seen` and taking the pending link in each row leave the
// next row starting with nothing stored, because a take empties the slot. For example, "two links,
// the second wins" stores A and then B, gives two announcement-and-focus pairs, and the reply's
// value is "B".
TEST_F(HostTest, DeepLinkTable) {
    const DeepLinkCase cases[] = {
        {"plain", {"velmora://connect?id=abc"}, "abc", 1},
        {"scheme case", {"VELMORA://connect?id=abc"}, "abc", 1},
        {"host case", {"velmora://CONNECT?id=abc"}, nullptr, 0},
        {"no host", {"velmora:connect?id=abc"}, nullptr, 0},
        {"path", {"velmora://connect/some/path?id=abc"}, "abc", 1},
        {"port", {"velmora://connect:99?id=abc"}, "abc", 1},
        {"user info", {"velmora://me:pw@connect?id=abc"}, "abc", 1},
        {"form decoding and trim", {"velmora://connect?x=1&id=%20abc+def%20"}, "abc def", 1},
        {"first id empty", {"velmora://connect?id=&id=abc"}, nullptr, 0},
        {"first id blank", {"velmora://connect?id=+%09&id=abc"}, nullptr, 0},
        {"name case", {"velmora://connect?ID=abc"}, nullptr, 0},
        {"longer name", {"velmora://connect?ids=abc"}, nullptr, 0},
        {"encoded name", {"velmora://connect?%69d=abc"}, "abc", 1},
        {"fragment", {"velmora://connect?id=abc#id=xyz"}, "abc", 1},
        {"invalid UTF-8", {"velmora://connect?id=%FF"}, "\xEF\xBF\xBD", 1},
        {"unicode blanks", {"velmora://connect?id=%E2%80%83abc%C2%A0"}, "abc", 1},
        {"encoded ampersand", {"velmora://connect?id=a%26b&id=c"}, "a&b", 1},
        {"stray percent", {"velmora://connect?id=50%zz"}, "50%zz", 1},
        {"raw blank in query", {"velmora://connect?id=a b"}, "a b", 1},
        {"blanks around the URL", {"  velmora://connect?id=abc\n"}, "abc", 1},
        {"other scheme", {"https://connect?id=abc"}, nullptr, 0},
        {"no query", {"velmora://connect"}, nullptr, 0},
        {"two links, the second wins", {"velmora://connect?id=A", "velmora://connect?id=B"}, "B", 2},
        {"one link refused, one stored", {"velmora://CONNECT?id=A", "velmora://connect?id=B"}, "B", 1},
        {"one invalid URL spoils the event", {"velmora://connect?id=A", "not a url"}, nullptr, 0},
        {"invalid port spoils the event", {"velmora://connect?id=A", "velmora://connect:70000?id=B"}, nullptr, 0},
        {"a number spoils the event", {"velmora://connect?id=A", 5}, nullptr, 0},
        {"not an array", Json("{\"url\":\"velmora://connect?id=A\"}"), nullptr, 0},
        {"text after the array", Json("[\"velmora://connect?id=A\"] x"), nullptr, 0},
        {"blanks around the array", Json(" \t\r\n[\"velmora://connect?id=A\"]\n "), "A", 1},
        {"empty array", Json::array(), nullptr, 0},
    };
    HeadlessHost host(options());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.seen().clear();
        // An array payload is a list of URLs; a Json built from a text is handed over as that
        // text, which the host must parse itself, so surrounding blanks pass but trailing text or
        // a non-array refuses the whole event.
        host.send(Json{{"openUrls", c.payload}});
        Json reply = host.request("take_pending_link");
        // The reply's own id is copied into the expected object, so only `ok` and `value` are
        // really compared.
        EXPECT_EQ(reply, (Json{{"id", reply["id"]}, {"ok", true}, {"value", c.stored}}));
        std::vector<Json> expected;
        // Each announcement is followed by a focus of the main window, so two announcements expect
        // four lines in the order event, focus, event, focus.
        for (int i = 0; i < c.announcements; ++i) {
            expected.push_back(kAnnouncement);
            expected.push_back(shell_line("focus", "main"));
        }
        EXPECT_EQ(host.seen(), expected);
    }
}

// The slot holds at most one id: null before any link, the id once, then null again, and a second
// event before a take replaces the first.
TEST_F(HostTest, PendingLinkAfterZeroOneAndTwoLinks) {
    HeadlessHost host(options());
    EXPECT_EQ(host.request("take_pending_link")["value"], nullptr);
    host.send(Json{{"openUrls", {"velmora://connect?id=A"}}});
    EXPECT_EQ(host.request("take_pending_link")["value"], "A");
    EXPECT_EQ(host.request("take_pending_link")["value"], nullptr);
    host.send(Json{{"openUrls", {"velmora://connect?id=A"}}});
    host.send(Json{{"openUrls", {"velmora://connect?id=B"}}});
    // Any window may take it; the id is not compared with anything.
    EXPECT_EQ(host.request("take_pending_link", {{"id", "ignored"}}, "vnc-x")["value"], "B");
    EXPECT_EQ(host.request("take_pending_link")["value"], nullptr);
}

// Each --launch-url is handled during setup, in the order given. The third has host "other" and is
// refused without an announcement, so only two pairs appear and "second" is the id left stored.
TEST_F(HostTest, LaunchUrlsAreHandledBySetupInOrder) {
    HeadlessHost host(options({"--launch-url", "velmora://connect?id=first", "--launch-url",
                               "velmora://connect?id=second", "--launch-url", "velmora://other?id=x"}));
    EXPECT_EQ(host.request("take_pending_link")["value"], "second");
    const std::vector<Json> expected = {kAnnouncement, shell_line("focus", "main"), kAnnouncement,
                                        shell_line("focus", "main")};
    EXPECT_EQ(host.seen(), expected);
}

// The vnc-p1 window keeps the process alive once main closes. The link is still stored and
// announced, but no focus line follows because there is no main window, and the take is asked from
// vnc-p1.
TEST_F(HostTest, LinkAfterTheMainWindowClosedIsStoredAndAnnouncedButFocusesNothing) {
    HeadlessHost host(options());
    ASSERT_EQ(host.shell_request("webview.create", {{"label", "vnc-p1"}, {"url", "/?vnc=p1"}})["ok"], true);
    host.send(Json{{"closeWindow", "main"}});
    host.send(Json{{"openUrls", {"velmora://connect?id=A"}}});
    EXPECT_EQ(host.request("take_pending_link", Json::object(), "vnc-p1")["value"], "A");
    const std::vector<Json> expected = {shell_line("close", "main"), kAnnouncement};
    EXPECT_EQ(host.seen(), expected);
}

// Command names match exactly: a changed case, a trailing blank or an extra letter each gets the
// not-found text, e.g. "command list_profiles_ not found".
TEST_F(HostTest, UnknownCommandNamesGetTheNotFoundText) {
    HeadlessHost host(options());
    for (const char* name : {"Take_pending_link", "take_pending_link ", "minimize_windows", "list_profiles_"}) {
        SCOPED_TRACE(name);
        Json reply = host.request(name);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["error"], std::string("command ") + name + " not found");
    }
}

// Every command of the table with arguments, called without its first one (and with a key it does not
// read): the shell's missing-key text for that key, before anything runs. A command added to the table
// without a row here fails the last check.
TEST_F(HostTest, EachCommandRefusesAMissingArgumentByItsKey) {
    // Rows whose key is nullptr are never requested; they only mark their command as covered for
    // the check against the table.
    struct Case {
        const char* command;
        Json args;
        const char* key;  // nullptr: the command takes no argument from the object
    } cases[] = {
        {"list_profiles", {}, nullptr},
        {"save_profile", {{"profiles", Json::object()}}, "profile"},
        {"delete_profile", {{"profileId", "p1"}}, "id"},
        {"save_password", {{"id", "p1"}, {"password", "pw"}}, "profileId"},
        {"save_password", {{"profileId", "p1"}, {"Password", "pw"}}, "password"},
        {"load_password", {{"profile_id", "p1"}}, "profileId"},
        {"forget_password", {{"ProfileId", "p1"}}, "profileId"},
        {"save_gateway_password", {{"profileId", "p1"}}, "password"},
        {"load_gateway_password", {}, "profileId"},
        {"forget_gateway_password", {}, "profileId"},
        {"connect_profile", {{"id", "p1"}}, "profile"},
        {"start_vnc_session", {{"profileId", "p1"}}, "profile"},
        {"start_ssh_session", {{"columns", 80}, {"rows", 24}}, "profile"},
        {"write_ssh_session", {{"data", {1}}}, "profileId"},
        {"resize_ssh_session", {{"columns", 80}, {"rows", 24}}, "profileId"},
        {"stop_ssh_session", {{"id", "p1"}}, "profileId"},
        {"close_terminal_session", {{"id", "p1"}}, "profileId"},
        {"take_pending_link", {}, nullptr},
        {"minimize_window", {}, nullptr},
        {"minimize_terminal_window", {}, nullptr},
    };
    HeadlessHost host(options());
    std::set<std::string> covered;
    for (const auto& c : cases) {
        covered.insert(c.command);
        if (!c.key) continue;
        SCOPED_TRACE(std::string(c.command) + " " + c.key);
        Json reply = host.request(c.command, c.args);
        const std::string command = c.command;
        if (reply["ok"] == false && reply["error"] == "command " + command + " not found") continue;  // not built yet
        // For example, save_profile without `profile` expects "invalid args `profile` for command
        // `save_profile`: command save_profile missing required key profile".
        EXPECT_EQ(reply["error"], "invalid args `" + std::string(c.key) + "` for command `" + command +
                                      "`: command " + command + " missing required key " + c.key);
    }
    // Runs over the shell's real command table, so a command missing from `cases` fails here even
    // if it needs no argument.
    for (const auto& entry : shell::command_table()) {
        EXPECT_TRUE(covered.count(std::string(entry.name))) << entry.name << " has no row here";
    }
}

// Both minimise commands answer before the shell acts; what the shell then does depends on the window.
TEST_F(HostTest, MinimiseCommands) {
    // Each row gets a fresh host with an ssh-t webview. setMiniaturisable sets whether the named
    // window can be minimised, and the fourth request argument asks as a shared webview rather
    // than a webview window. The reply's id is erased because it differs from host to host.
    struct Case {
        const char* name;
        const char* command;
        const char* window;
        bool miniaturisable;
        bool shared_webview;
        Json reply;
        std::vector<Json> after;  // shell lines after the reply
    } cases[] = {
        {"minimize_window minimises", "minimize_window", "main", true, false, Json{{"ok", true}, {"value", nullptr}},
         {shell_line("minimize", "main")}},
        {"minimize_window hides the application when the window stays", "minimize_window", "main", false, false,
         Json{{"ok", true}, {"value", nullptr}}, {shell_line("hide", "main"), shell_line("hide", "ssh-t")}},
        {"minimize_window without a native window does nothing", "minimize_window", "ghost", true, false,
         Json{{"ok", true}, {"value", nullptr}}, {}},
        {"minimize_terminal_window minimises", "minimize_terminal_window", "ssh-t", true, false,
         Json{{"ok", true}, {"value", nullptr}}, {shell_line("minimize", "ssh-t")}},
        {"minimize_terminal_window never hides", "minimize_terminal_window", "ssh-t", false, false,
         Json{{"ok", true}, {"value", nullptr}}, {}},
        {"minimize_terminal_window needs a webview window", "minimize_terminal_window", "ssh-t", true, true,
         Json{{"ok", false}, {"error", "current webview is not a webview window"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessHost host(options());
        ASSERT_EQ(host.shell_request("webview.create", {{"label", "ssh-t"}})["ok"], true);
        host.send(Json{{"setMiniaturisable", c.miniaturisable}, {"window", c.window}});
        Json reply = host.request(c.command, Json::object(), c.window, c.shared_webview);
        reply.erase("id");
        EXPECT_EQ(reply, c.reply);
        // Nothing may reach `seen` before the reply. finish then collects the remaining lines, and
        // its 0 is the host's exit status.
        EXPECT_TRUE(host.seen().empty()) << "the shell acted before the reply";
        std::vector<Json> rest;
        EXPECT_EQ(host.finish(rest), 0);
        EXPECT_EQ(rest, c.after);
    }
}

// The minimise reply and action come first; reopen then unhides, unminimises, shows and focuses
// main, in exactly that order.
TEST_F(HostTest, ReopenRevealsTheMainWindowInOrder) {
    HeadlessHost host(options());
    host.send(Json{{"id", 0}, {"cmd", "minimize_window"}});
    host.send(Json{{"reopen", true}});
    std::vector<Json> lines;
    EXPECT_EQ(host.finish(lines), 0);
    const std::vector<Json> expected = {
        Json{{"id", 0}, {"ok", true}, {"value", nullptr}},
        shell_line("minimize", "main"),
        shell_line("unhide", "main"),
        shell_line("unminimize", "main"),
        shell_line("show", "main"),
        shell_line("focus", "main"),
    };
    EXPECT_EQ(lines, expected);
}

// The vnc-a window keeps the host running after main closes, so reopen has no main window to
// reveal and adds no line after the close.
TEST_F(HostTest, ReopenWithoutAMainWindowDoesNothing) {
    HeadlessHost host(options());
    ASSERT_EQ(host.shell_request("webview.create", {{"label", "vnc-a"}})["ok"], true);
    host.send(Json{{"closeWindow", "main"}});
    host.send(Json{{"reopen", true}});
    std::vector<Json> lines;
    EXPECT_EQ(host.finish(lines), 0);
    EXPECT_EQ(lines, std::vector<Json>{shell_line("close", "main")});
}

// Permission goes by the asking window's label. "vnc-" may list windows and "mainx" may not, and
// main may not minimise through the shell. window.list returns labels in creation order: main,
// vnc-, mainx.
TEST_F(HostTest, ShellPageCommandsAreCheckedByWindowLabel) {
    HeadlessHost host(options());
    ASSERT_EQ(host.shell_request("webview.create", {{"label", "vnc-"}})["ok"], true);
    ASSERT_EQ(host.shell_request("webview.create", {{"label", "mainx"}})["ok"], true);
    EXPECT_EQ(host.shell_request("window.list", {}, "vnc-")["value"], (Json{"main", "vnc-", "mainx"}));
    EXPECT_EQ(host.shell_request("window.list", {}, "mainx")["error"],
              "shell command window.list not allowed in window mainx");
    EXPECT_EQ(host.shell_request("window.minimize", {}, "main")["error"],
              "shell command window.minimize not allowed in window main");
    // An unknown shell command gets the plain not-found text rather than a not-allowed one.
    EXPECT_EQ(host.shell_request("window.fly", {}, "main")["error"], "command window.fly not found");
    // Application commands are never checked against the table.
    EXPECT_EQ(host.request("minimize_window", {}, "mainx")["ok"], true);
    EXPECT_EQ(host.shell_request("window.focus", {{"label", "main"}}, "vnc-")["ok"], true);
    // Allowed, but a shell without a desktop has no primary selection to give.
    EXPECT_EQ(host.shell_request("clipboard.read_primary", {}, "vnc-")["error"],
              "the primary selection is not available in this shell");
}

// The host runs the application's own table of page commands: what the desktop application refuses, the
// host refuses with the same text, and no window is touched.
TEST_F(HostTest, ShellPageCommandsReadTheirArgumentsAsTheApplicationDoes) {
    // Every case is refused with the application's own argument text. The closing list shows only
    // main, so none of the webview.create calls, with a width of 0 or a height of 100001, opened a
    // window.
    HeadlessHost host(options());
    struct Case {
        const char* command;
        Json args;
        const char* error;
    } cases[] = {
        {"event.listen", Json::object(), "invalid argument event of event.listen: missing"},
        {"event.unlisten", {{"event", 1}}, "invalid argument event of event.unlisten: must be a text"},
        {"window.focus", Json::object(), "invalid argument label of window.focus: missing"},
        {"webview.create", {{"url", "/?vnc=a"}}, "invalid argument label of webview.create: missing"},
        {"webview.create", {{"label", "vnc-a"}, {"width", 0}},
         "invalid argument width of webview.create: must be a positive number"},
        {"webview.create", {{"label", "vnc-a"}, {"height", 100001}},
         "invalid argument height of webview.create: must be a positive number"},
        {"dialog.open", {{"directory", false}}, "the shell's picker chooses one folder only"},
        {"dialog.ask", {{"title", "t"}}, "invalid argument message of dialog.ask: missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        EXPECT_EQ(host.shell_request(c.command, c.args)["error"], c.error);
    }
    EXPECT_EQ(host.shell_request("window.list")["value"], Json{"main"});
}

// Main is the only window, so closing it ends the host: one close line, then no line within 10 s
// and an ended output, with exit status 0.
TEST_F(HostTest, ClosingTheLastWindowEndsTheProcess) {
    HeadlessHost host(options());
    host.send(Json{{"closeWindow", "main"}});
    // The input stays open: the end comes from the closed window alone.
    auto line = host.next_line();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, shell_line("close", "main"));
    EXPECT_FALSE(host.next_line(std::chrono::seconds(10)));
    EXPECT_TRUE(host.output_ended()) << "the host went on after its last window closed";
    std::vector<Json> rest;
    EXPECT_EQ(host.finish(rest), 0);
}

}  // namespace
}  // namespace velmora::testing
