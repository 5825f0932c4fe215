// The five terminal commands through the real command layer in the headless host, which runs as the
// dedicated ssh test user against a real sshd (sessions/terminal/testdata/sshd_peer.hpp).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include "profiles/profile_json.hpp"
#include "sessions/terminal/testdata/sshd_peer.hpp"
#include "tests/tools/headless_client.hpp"

namespace velmora::shell {
namespace {

using Json = nlohmann::json;
using profiles::ConnectionProtocol;
using sessions::terminal::testing::log_in_shell;
using sessions::terminal::testing::ssh_peer;
using sessions::terminal::testing::TerminalView;

// Goes through the compact profile writer and parses its text, so each command receives the
// profile in the same JSON shape that writer produces.
Json profile_json(const profiles::RemoteProfile& p) {
    std::string text;
    profiles::write_profile_compact(p, text);
    return Json::parse(text);
}

// Without ssh_peer (no root), username and ssh_port keep the profile's defaults. Only the argument
// test runs then, and its cases stop before any connection is made.
profiles::RemoteProfile terminal_profile(ConnectionProtocol protocol, const std::string& id) {
    profiles::RemoteProfile p;
    p.id = id;
    p.name = "Terminal " + id;
    p.protocol = protocol;
    p.host = "127.0.0.1";
    if (ssh_peer) {
        p.username = ssh_peer->user;
        p.ssh_port = static_cast<std::uint16_t>(ssh_peer->port);
    }
    return p;
}

// An empty string means success; a reply without an "ok" key also counts as success.
std::string error_of(const Json& reply) { return reply.value("ok", true) ? "" : reply.value("error", ""); }

// Every line the host wrote, gathered from its replies' wait and from reads of its own.
class Lines {
public:
    // Holds every line the host wrote, in arrival order. The queries below scan the whole list on
    // each call, so events that arrived earlier are never lost.
    explicit Lines(velmora::testing::HeadlessHost& host) : host_(host) {}

    Json request(const std::string& command, const Json& args, const std::string& window = "main") {
        // Lines that came in while the host waited for this reply are kept in the host's seen
        // list; take_seen moves them here.
        Json reply = host_.request(command, args, window);
        take_seen();
        return reply;
    }
    void read_for(std::chrono::milliseconds limit) {
        // Takes at most one line per call, and nothing if none arrives within the limit.
        if (auto line = host_.next_line(limit)) lines_.push_back(*line);
        take_seen();
    }
    std::string output(const std::string& id) const {
        std::string bytes;
        for (const auto& l : lines_) {
            // Joins the data arrays of this profile's ssh-data events in arrival order, each
            // element being one byte value; events for other profiles are skipped.
            if (l.value("event", "") != "ssh-data" || l["payload"]["profileId"] != id) continue;
            for (const auto& b : l["payload"]["data"]) bytes.push_back(static_cast<char>(b.get<int>()));
        }
        return bytes;
    }
    int ended(const std::string& id) const {
        int n = 0;
        // Counts rather than flags, so a session that reported its end twice shows as 2.
        for (const auto& l : lines_) n += l.value("event", "") == "ssh-ended" && l["payload"]["profileId"] == id;
        return n;
    }
    bool closed(const std::string& window) const {
        for (const auto& l : lines_)
            if (l.value("shell", "") == "close" && l.value("window", "") == window) return true;
        return false;
    }
    TerminalView view(const std::string& id) {
        return TerminalView{
            .output = [this, id] { return output(id); },
            .ended = [this, id] { return ended(id); },
            .type = [this, id](const std::string& text) {
                // char may be signed, so bytes from 0x80 up would become negative ints. The mask
                // brings each into 0..255, the range write_ssh_session accepts (the argument test
                // shows 256 is rejected).
                std::vector<int> data(text.begin(), text.end());
                for (auto& b : data) b &= 0xff;
                return request("write_ssh_session", {{"profileId", id}, {"data", data}}).value("ok", false);
            },
            .wait_beyond = [this](std::size_t) { read_for(std::chrono::milliseconds(200)); },
        };
    }
    bool wait_for_output(const std::string& id, const std::string& needle) {
        // The 20 s deadline returns false instead of failing, so the caller's assertion reports
        // the output gathered so far.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (output(id).find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            read_for(std::chrono::milliseconds(200));
        }
        return true;
    }
    bool wait_for_end(const std::string& id) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ended(id) == 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            read_for(std::chrono::milliseconds(200));
        }
        return true;
    }

private:
    // Takes the host's seen lines and clears them there, so the next call does not add the same
    // lines twice.
    void take_seen() {
        auto& seen = host_.seen();
        lines_.insert(lines_.end(), seen.begin(), seen.end());
        seen.clear();
    }
    velmora::testing::HeadlessHost& host_;
    std::vector<Json> lines_;
};

// Each case fails on one argument, and the expected text names the first argument that fails. For
// example, "columns -1" expects a columns error although rows is also missing.
TEST(TerminalCommands, ArgumentsAreReadInOrderAndErrorsAreTheOperationsTexts) {
    velmora::testing::HeadlessHost host;
    Lines lines(host);
    const Json ssh = profile_json(terminal_profile(ConnectionProtocol::Ssh, "args"));
    auto invalid = [](const char* key, const char* command) {
        return "invalid args `" + std::string(key) + "` for command `" + command + "`: ";
    };
    struct Case {
        const char* name;
        std::string command;
        Json args;
        std::string error;  // exact, or a prefix when it ends with ": "
    } cases[] = {
        {"no profile", "start_ssh_session", Json::object(),
         invalid("profile", "start_ssh_session") + "command start_ssh_session missing required key profile"},
        {"columns -1, rows never looked at", "start_ssh_session", {{"profile", ssh}, {"columns", -1}},
         invalid("columns", "start_ssh_session")},
        {"columns 70000", "start_ssh_session", {{"profile", ssh}, {"columns", 70000}},
         invalid("columns", "start_ssh_session")},
        {"columns 1.5", "start_ssh_session", {{"profile", ssh}, {"columns", 1.5}},
         invalid("columns", "start_ssh_session")},
        {"columns as text", "start_ssh_session", {{"profile", ssh}, {"columns", "80"}},
         invalid("columns", "start_ssh_session")},
        {"rows missing", "start_ssh_session", {{"profile", ssh}, {"columns", 80}},
         invalid("rows", "start_ssh_session") + "command start_ssh_session missing required key rows"},
        {"an rdp profile", "start_ssh_session",
         {{"profile", profile_json(terminal_profile(ConnectionProtocol::Rdp, "rdp"))}, {"columns", 80}, {"rows", 24}},
         "err.terminalProfileRequired"},
        {"a byte of 256", "write_ssh_session", {{"profileId", "none"}, {"data", {1, 256}}},
         invalid("data", "write_ssh_session")},
        {"data as a number", "write_ssh_session", {{"profileId", "none"}, {"data", 65}},
         invalid("data", "write_ssh_session")},
        {"text without a session", "write_ssh_session", {{"profileId", "none"}, {"data", "ls\r"}},
         "err.sshNotRunning"},
        {"write without a session", "write_ssh_session", {{"profileId", "none"}, {"data", Json::array()}},
         "err.sshNotRunning"},
        {"resize without a session", "resize_ssh_session", {{"profileId", "none"}, {"columns", 0}, {"rows", 0}},
         "err.sshNotRunning"},
        {"stop without a session", "stop_ssh_session", {{"profileId", "none"}}, "err.sshNotRunning"},
    };
    // A case ending in ": " is checked only as a prefix, because the rest of that message is the
    // argument reader's own detail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = error_of(lines.request(c.command, c.args));
        if (c.error.ends_with(": ")) {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
    // All arguments are valid here, so the port 0 error comes from the session operation itself.
    auto invalid_port = terminal_profile(ConnectionProtocol::Ssh, "port");
    invalid_port.ssh_port = 0;
    EXPECT_EQ(error_of(lines.request("start_ssh_session",
                                     {{"profile", profile_json(invalid_port)}, {"columns", 80}, {"rows", 24}})),
              "err.portRange");

    // The calling page must be a window of its own; without a session the window is closed all the same.
    const Json shared = host.request("close_terminal_session", {{"profileId", "none"}}, "main", true);
    EXPECT_EQ(error_of(shared), "current webview is not a webview window");
    // Gives the call a window of its own, labelled ssh-none, which is what close_terminal_session
    // requires.
    ASSERT_EQ(host.shell_request("webview.create", {{"label", "ssh-none"}})["ok"], true);
    const Json closed = lines.request("close_terminal_session", {{"profileId", "none"}}, "ssh-none");
    ASSERT_TRUE(closed.value("ok", false)) << closed.dump();
    EXPECT_TRUE(closed["value"].is_null());
    // The window's close line may arrive after the reply, so this polls up to 10 times at 100 ms
    // each.
    for (int i = 0; i < 10 && !lines.closed("ssh-none"); ++i) lines.read_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(lines.closed("ssh-none"));
}

TEST(TerminalCommands, ASessionAgainstSshdFromStartToClose) {
    if (!ssh_peer) GTEST_SKIP() << "needs root to create the test user and start sshd";
    velmora::testing::HeadlessHost host;
    Lines lines(host);
    // The process id is part of the profile id, and the window label follows that id.
    const std::string id = "cmd-" + std::to_string(::getpid());
    const std::string window = "ssh-" + id;
    const Json args = {{"profile", profile_json(terminal_profile(ConnectionProtocol::Ssh, id))},
                       {"columns", 0},
                       {"rows", 0}};
    ASSERT_EQ(host.shell_request("webview.create", {{"label", window}})["ok"], true);
    const Json started = lines.request("start_ssh_session", args, window);
    ASSERT_TRUE(started.value("ok", false)) << started.dump();
    EXPECT_TRUE(started["value"].is_null());
    // A second start for a profile that is already running is refused, and the first session is
    // left as it was.
    EXPECT_EQ(error_of(lines.request("start_ssh_session", args, window)), "err.sshAlreadyRunning");
    log_in_shell(lines.view(id));

    ASSERT_TRUE(lines.view(id).type("stty size\n"));
    // The session was started with 0 columns and 0 rows, yet the remote reports 1 row and 1
    // column.
    EXPECT_TRUE(lines.wait_for_output(id, "1 1\r\n"));
    ASSERT_TRUE(lines.request("resize_ssh_session", {{"profileId", id}, {"columns", 120}, {"rows", 40}})
                    .value("ok", false));
    ASSERT_TRUE(lines.view(id).type("stty size\n"));
    EXPECT_TRUE(lines.wait_for_output(id, "40 120\r\n"));

    const Json closed = lines.request("close_terminal_session", {{"profileId", id}}, window);
    ASSERT_TRUE(closed.value("ok", false)) << closed.dump();
    // Closing the window also ended the session, so stop finds nothing left to stop.
    EXPECT_EQ(error_of(lines.request("stop_ssh_session", {{"profileId", id}})), "err.sshNotRunning");

    // Started again from the main window; its end by itself is the only end this profile reports.
    ASSERT_TRUE(lines.request("start_ssh_session", args).value("ok", false));
    log_in_shell(lines.view(id));
    ASSERT_TRUE(lines.view(id).type("exit\n"));
    // The session ends because the remote shell exits, not because of any command.
    ASSERT_TRUE(lines.wait_for_end(id));
    // The window from the first start is closed by the end of this second session too.
    EXPECT_TRUE(lines.closed(window));
    // The earlier close_terminal_session added no ssh-ended event of its own.
    EXPECT_EQ(lines.ended(id), 1);
    std::vector<Json> rest;
    EXPECT_EQ(host.finish(rest), 0);
}

TEST(TerminalCommands, EveryPastedByteReachesARawRemoteAndTheSessionLivesOn) {
    if (!ssh_peer) GTEST_SKIP() << "needs root to create the test user and start sshd";
    velmora::testing::HeadlessHost host;
    Lines lines(host);
    const std::string id = "raw-" + std::to_string(::getpid());
    const std::string window = "ssh-" + id;
    ASSERT_EQ(host.shell_request("webview.create", {{"label", window}})["ok"], true);
    const Json started = lines.request(
        "start_ssh_session",
        {{"profile", profile_json(terminal_profile(ConnectionProtocol::Ssh, id))}, {"columns", 80}, {"rows", 24}},
        window);
    ASSERT_TRUE(started.value("ok", false)) << started.dump();
    log_in_shell(lines.view(id));

    // Lines that begin with what ssh's escape character would take: "~." ends the session, "~~" sends one
    // "~", "~?" prints the escapes' help. Sent as text (its UTF-8, as the page sends typed and pasted text)
    // and as byte values (the terminal's binary input), one after the other.
    const std::string text = "ab\r~~cd\r~?\r~.\r\n~~.\n~.x\r\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC\xF0\x9F\x98\x80\r";
    const std::string binary = "\r~.\r~\x1b[A\xff\xfe\r";
    // The target lies in the test user's home, and is removed first so that content from an
    // earlier run cannot pass the comparison.
    const std::string file = (ssh_peer->home / ("raw-" + id)).string();
    std::filesystem::remove(file);
    // head -c reads exactly this many bytes and then returns. The typed command therefore
    // finishes, and prints its closing marker, only after every byte of both writes has reached
    // the remote.
    const std::size_t total = text.size() + binary.size();
    // raw -echo makes the remote tty pass "~", "\r" and control bytes through unchanged and
    // unechoed; stty sane restores the tty for the commands typed after this. Each marker's first
    // letter is written as an octal escape, so the typed line, echoed back before raw mode, does
    // not itself contain the text the waits look for.
    ASSERT_TRUE(lines.view(id).type("stty raw -echo; printf '\\122AW\\n'; head -c " + std::to_string(total) +
                                    " > '" + file + "'; stty sane; printf '\\104ONE\\n'\n"));
    // Written once the remote terminal is raw: before that, its line discipline would take the input.
    ASSERT_TRUE(lines.wait_for_output(id, "RAW")) << lines.output(id);
    // The text goes as a JSON string, which the command takes as its UTF-8 bytes.
    const Json as_text = lines.request("write_ssh_session", {{"profileId", id}, {"data", text}});
    ASSERT_TRUE(as_text.value("ok", false)) << as_text.dump();
    std::vector<int> values;
    for (unsigned char b : binary) values.push_back(b);
    // The binary part goes as an array of values, including 0xff and 0xfe, which are not valid
    // UTF-8 and could not be sent as text.
    const Json as_bytes = lines.request("write_ssh_session", {{"profileId", id}, {"data", values}});
    ASSERT_TRUE(as_bytes.value("ok", false)) << as_bytes.dump();
    ASSERT_TRUE(lines.wait_for_output(id, "DONE")) << lines.output(id);

    std::ifstream written(file, std::ios::binary);
    const std::string arrived((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    // The file must equal the text followed by the binary part, so both the bytes and the order of
    // the two writes must be kept.
    EXPECT_EQ(arrived, text + binary);
    // Still there: the session answers a command, and ssh printed no escape help.
    ASSERT_TRUE(lines.view(id).type("echo alive-$((6*7))\n"));
    // The echoed command line contains only the expression; "alive-42" appears only once the
    // remote shell has run the command.
    EXPECT_TRUE(lines.wait_for_output(id, "alive-42")) << lines.output(id);
    EXPECT_EQ(lines.ended(id), 0);
    EXPECT_EQ(lines.output(id).find("Supported escape sequences"), std::string::npos);
    ASSERT_TRUE(lines.request("stop_ssh_session", {{"profileId", id}}).value("ok", false));
}

}  // namespace
}  // namespace velmora::shell

// The tests run through run_as_ssh_test_user instead of gtest's default main, and its return value
// is the process's exit code.
int main(int argc, char** argv) { return velmora::sessions::terminal::testing::run_as_ssh_test_user(argc, argv); }
