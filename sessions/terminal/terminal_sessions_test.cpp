// The terminal sessions against fake ssh, sftp, mosh and XQuartz programs named by a test host-paths
// table: the exact invocations, the X11 bookkeeping and the life of a session with its events.
#include "sessions/terminal/terminal_sessions.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>

#include "platform/host/child_process.hpp"
#include "sessions/terminal/ssh_sessions.hpp"
#include "sessions/terminal/terminal_launch.hpp"
#include "sessions/terminal/terminal_test_support.hpp"

namespace velmora::sessions::terminal {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using profiles::ConnectionProtocol;

// Prints its arguments and the variables a session sets, then ends.
constexpr const char* kEchoProgram = R"SH(#!/bin/sh
for a in "$0" "$@"; do printf '<%s>' "$a"; done
printf '\nTERM=%s LANG=%s LC_CTYPE=%s LC_ALL=%s DISPLAY=%s\n' "$TERM" "$LANG" "$LC_CTYPE" "$LC_ALL" "${DISPLAY-unset}"
)SH";

// A remote shell stand-in: answers "size" with the terminal size, "exit" with a last line and its end.
constexpr const char* kInteractiveProgram = R"SH(#!/bin/sh
stty -echo
echo "pid $$ size $(stty size)"
while IFS= read -r line; do
  case "$line" in
    size) echo "size $(stty size)";;
    exit) printf 'last words'; exit 0;;
    *) echo "got $line";;
  esac
done
)SH";

// Appends its arguments, one line per run, to a log named after the program.
std::string logging_program(const fs::path& log) {
    // Each run appends one line: every argument in angle brackets, then a newline. For example,
    // open -g -j folder logs "<-g><-j><folder>".
    return "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done >> '" + log.string() + "'\necho >> '" +
           log.string() + "'\n";
}

// Answers the display query from files: the text in launchctl.answer, the status in launchctl.status
// (0 when missing), each run logged.
std::string launchctl_program(const fs::path& dir) {
    // Every run first appends a "run" line for display_queries to count. The answer is printed
    // only if its file exists, and the exit status falls back to 0 without a status file.
    const std::string d = dir.string();
    return "#!/bin/sh\necho run >> '" + d + "/launchctl.log'\n[ -f '" + d + "/launchctl.answer' ] && cat '" + d +
           "/launchctl.answer'\nexit $(cat '" + d + "/launchctl.status' 2>/dev/null || echo 0)\n";
}

// A temporary folder of executable scripts named by its own paths table, with pauses recorded
// instead of slept. host points at this object's paths and the pause lambda captures this, so a
// FakeHost must stay where it was built.
struct FakeHost {
    TempFolder dir;
    platform::host::HostPaths paths;
    std::vector<std::chrono::milliseconds> pauses;
    TerminalHost host;

    explicit FakeHost(const char* ssh_program = kEchoProgram) {
        paths.ssh = dir.write("bin/ssh", ssh_program, true);
        paths.sftp = dir.write("bin/sftp", kEchoProgram, true);
        paths.open = dir.write("bin/open", logging_program(dir / "open.log"), true);
        paths.osascript = dir.write("bin/osascript", logging_program(dir / "osascript.log"), true);
        paths.launchctl = dir.write("bin/launchctl", launchctl_program(dir.path()), true);
        // Three mosh folders, none holding a program until a test writes one.
        paths.mosh_folders = {dir / "homebrew", dir / "local", dir / "usr"};
        paths.xquartz_folders = {dir / "Applications/Utilities/XQuartz.app", dir / "Applications/XQuartz.app"};
        // Only the first XQuartz folder exists by default, so XQuartz counts as installed and is
        // opened from there.
        fs::create_directories(paths.xquartz_folders[0]);
        // This default is the DISPLAY=:42 that the X11 launch cases expect.
        display_answer(":42\n");
        host.paths = &paths;
        host.pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
    }
    void display_answer(const std::string& text, int status = 0) {
        dir.write("launchctl.answer", text);
        dir.write("launchctl.status", std::to_string(status));
    }
    // One newline per logged run, so this counts the display queries made so far.
    int display_queries() const {
        const std::string log = dir.read("launchctl.log");
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }
};

// A static counter makes every id of the run distinct, such as "launch-1" then "launch-2", so no
// two cases share a profile id.
std::string unique_id(const std::string& base) {
    static int n = 0;
    return base + "-" + std::to_string(++n);
}

struct Ran {
    std::string output;
    SessionEvents events;
};

// Starts the profile's session and waits for its program to end by itself.
Ran run_to_end(FakeHost& fake, const profiles::RemoteProfile& profile) {
    TestShell& shell = new_test_shell();
    auto started = start_ssh_session(shell, profile, 80, 24, kTestWindow, fake.host);
    EXPECT_TRUE(started) << started.error();
    // Waits for the end event; the output is then every data event of the session joined in order.
    EXPECT_TRUE(wait_for_end(shell, profile.id));
    Ran ran;
    ran.events = session_events(shell.events(), profile.id);
    ran.output = ran.events.bytes;
    return ran;
}

TEST(TerminalLaunch, EachKindRunsItsProgramWithTheseArgumentsAndEnvironment) {
    ::unsetenv("DISPLAY");  // the application's own DISPLAY would otherwise pass to every kind
    struct Case {
        const char* name;
        ConnectionProtocol protocol;
        void (*edit)(profiles::RemoteProfile&);
        std::string args;  // with % for the fake folder
        std::string env;
        bool xquartz_opened;
    } cases[] = {
        {"ssh", ConnectionProtocol::Ssh, [](profiles::RemoteProfile&) {},
         "<%/bin/ssh><-tt><-e><none><-p><2222><--><example.test>", "TERM=xterm-256color DISPLAY=unset", false},
        {"ssh, user and host trimmed and joined", ConnectionProtocol::Ssh,
         [](profiles::RemoteProfile& p) {
             // Space, tab and the ideographic space U+3000 around the name are all trimmed before
             // it is joined to the host with @.
             p.username = " \t alice\u3000";
             p.host = "example.test";
         },
         "<%/bin/ssh><-tt><-e><none><-p><2222><--><alice@example.test>", "TERM=xterm-256color DISPLAY=unset", false},
        {"ssh, blank username gives the host alone", ConnectionProtocol::Ssh,
         [](profiles::RemoteProfile& p) { p.username = "  "; },
         "<%/bin/ssh><-tt><-e><none><-p><2222><--><example.test>", "TERM=xterm-256color DISPLAY=unset", false},
        {"a host that looks like an option stays the destination", ConnectionProtocol::Ssh,
         [](profiles::RemoteProfile& p) { p.host = "-oProxyCommand=touch"; },
         "<%/bin/ssh><-tt><-e><none><-p><2222><--><-oProxyCommand=touch>", "TERM=xterm-256color DISPLAY=unset", false},
        {"ssh with X11 and a blank command", ConnectionProtocol::Ssh,
         [](profiles::RemoteProfile& p) {
             p.x11_forwarding = true;
             // A command of blanks still adds -X, but no remote command argument.
             p.x11_command = "   ";
         },
         "<%/bin/ssh><-tt><-e><none><-X><-p><2222><--><example.test>", "TERM=xterm-256color DISPLAY=:42", true},
        {"ssh with X11 and a command: trimmed, one argument, inner blank kept", ConnectionProtocol::Ssh,
         [](profiles::RemoteProfile& p) {
             p.x11_forwarding = true;
             // Trimmed at both ends but passed as one argument, with the double space inside kept.
             // Port 22 still goes out as -p 22.
             p.x11_command = "  xterm  -fg red \t";
             p.ssh_port = 22;
         },
         "<%/bin/ssh><-tt><-e><none><-X><-p><22><--><example.test><xterm  -fg red>", "TERM=xterm-256color DISPLAY=:42", true},
        {"ssh without X11 ignores the command", ConnectionProtocol::Ssh,
         [](profiles::RemoteProfile& p) { p.x11_command = "xterm"; },
         "<%/bin/ssh><-tt><-e><none><-p><2222><--><example.test>", "TERM=xterm-256color DISPLAY=unset", false},
        {"TERM is the trimmed terminal type", ConnectionProtocol::Ssh,
         [](profiles::RemoteProfile& p) { p.ssh_terminal = " vt100\t"; },
         "<%/bin/ssh><-tt><-e><none><-p><2222><--><example.test>", "TERM=vt100 DISPLAY=unset", false},
        {"sftp: X11 plays no part", ConnectionProtocol::Sftp,
         [](profiles::RemoteProfile& p) {
             // For sftp the X11 fields are set yet give neither -X nor XQuartz, and the port goes
             // with -P.
             p.x11_forwarding = true;
             p.x11_command = "xterm";
             p.username = "bob";
         },
         "<%/bin/sftp><-P><2222><--><bob@example.test>", "TERM=xterm-256color DISPLAY=unset", false},
        {"mosh: the first folder with both programs, X11 plays no part", ConnectionProtocol::Mosh,
         [](profiles::RemoteProfile& p) {
             p.x11_forwarding = true;
             // For mosh the port travels inside the single --ssh argument.
             p.ssh_port = 60022;
         },
         "<%/local/mosh><--client=%/local/mosh-client><--ssh=%/bin/ssh -p 60022><--><example.test>",
         "TERM=xterm-256color DISPLAY=unset", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost fake;
        // The homebrew folder has mosh but no mosh-client, so the expected mosh comes from local.
        fake.dir.write("homebrew/mosh", kEchoProgram, true);  // no mosh-client beside it
        fake.dir.write("local/mosh", kEchoProgram, true);
        fake.dir.write("local/mosh-client", "", true);
        fake.dir.write("usr/mosh", kEchoProgram, true);
        fake.dir.write("usr/mosh-client", "", true);
        auto profile = terminal_profile(c.protocol, unique_id("launch"));
        c.edit(profile);
        auto ran = run_to_end(fake, profile);
        // Each % becomes the temporary folder's path, so "<%/bin/ssh>" becomes the full path of
        // the fake ssh.
        const std::string args = std::regex_replace(c.args, std::regex("%"), fake.dir.path().string());
        // Every single space gets the three locale variables inserted, in the echo program's print
        // order. For example, "TERM=vt100 DISPLAY=unset" becomes "TERM=vt100 LANG=en_US.UTF-8
        // LC_CTYPE=en_US.UTF-8 LC_ALL=en_US.UTF-8 DISPLAY=unset".
        const std::string env = std::regex_replace(c.env, std::regex(" "),
                                                   " LANG=en_US.UTF-8 LC_CTYPE=en_US.UTF-8 LC_ALL=en_US.UTF-8 ");
        // Lines end in \r\n because the terminal's output processing turns each newline the
        // program prints into carriage return and newline.
        EXPECT_EQ(ran.output, args + "\r\n" + env + "\r\n");
        const std::string opened = fake.dir.read("open.log");
        // open is logged only in the X11 cases, with -g -j and the first XQuartz folder.
        EXPECT_EQ(opened, c.xquartz_opened ? "<-g><-j><" + fake.paths.xquartz_folders[0].string() + ">\n" : "");
    }
}

TEST(TerminalLaunch, MoshSearchNeedsAMoshClientBesideTheMosh) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // folder/file, folders searched homebrew, local, usr
        std::vector<std::string> links;  // folder/file -> ../target
        std::string found;               // folder, or empty
    } cases[] = {
        {"none", {}, {}, ""},
        {"a client without a mosh", {"homebrew/mosh-client"}, {}, ""},
        {"first folder lacks the client", {"homebrew/mosh", "local/mosh", "local/mosh-client"}, {}, "local"},
        {"both folders complete: the first", {"homebrew/mosh", "homebrew/mosh-client", "usr/mosh", "usr/mosh-client"},
         {}, "homebrew"},
        {"links are followed", {"real/mosh", "real/mosh-client"}, {"local/mosh", "local/mosh-client"}, "local"},
        {"a folder named mosh-client is no client", {"homebrew/mosh", "homebrew/mosh-client/x"}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost fake;
        // Files are written executable and empty; only their presence and kind matter to the
        // search.
        for (const auto& f : c.files) fake.dir.write(f, "", true);
        for (const auto& l : c.links) {
            fs::create_directories((fake.dir / l).parent_path());
            // Each link points at the same file name under real/, so local/mosh leads to
            // real/mosh.
            fs::create_symlink(fake.dir / ("real/" + fs::path(l).filename().string()), fake.dir / l);
        }
        auto found = find_mosh(fake.paths);
        // With nothing found, a mosh start must fail with the not-installed key before any entry
        // is filed.
        if (c.found.empty()) {
            EXPECT_FALSE(found);
            TestShell& shell = new_test_shell();
            auto started = start_ssh_session(shell, terminal_profile(ConnectionProtocol::Mosh, unique_id("m")), 80,
                                             24, kTestWindow, fake.host);
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error(), "err.moshNotInstalled");
            EXPECT_TRUE(ssh_sessions(shell).by_profile.empty());
        } else {
            ASSERT_TRUE(found);
            // The found pair is both programs of the one expected folder.
            EXPECT_EQ(found->mosh, fake.dir / (c.found + "/mosh"));
            EXPECT_EQ(found->mosh_client, fake.dir / (c.found + "/mosh-client"));
        }
    }
}

TEST(XQuartz, StartOpensTheFirstApplicationFolderAndAsksForTheDisplayUpToTwentyTimes) {
    struct Case {
        const char* name;
        std::vector<int> folders;  // which of the two application folders exist
        std::string answer;
        int status;
        int answer_from_try;  // the fake answers from this try on (1: at once)
        std::string result;
        int queries;
        int opened_folder;  // -1: open not run
    } cases[] = {
        {"already running: first try, no pause", {0}, ":0\n", 0, 1, ":0", 1, 0},
        {"only in /Applications", {1}, ":0", 0, 1, ":0", 1, 1},
        {"both folders: Utilities first", {0, 1}, ":0", 0, 1, ":0", 1, 0},
        {"trimmed answer", {0}, " \t/private/tmp/launchd-1/org.xquartz:0 \n\n", 0, 1,
         "/private/tmp/launchd-1/org.xquartz:0", 1, 0},
        {"invalid UTF-8 becomes U+FFFD", {0}, "\xff:3\n", 0, 1, "\xef\xbf\xbd:3", 1, 0},
        {"answers on the third try", {0}, ":1\n", 0, 3, ":1", 3, 0},
        {"white space only is no answer", {0}, " \n\t\n", 0, 1, "err.xquartzNotReady", 20, 0},
        {"a failed status is no answer even with a value", {0}, ":0\n", 1, 1, "err.xquartzNotReady", 20, 0},
        {"not installed", {}, ":0\n", 0, 1, "err.xquartzNotInstalled", 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost fake;
        // The default folder is removed so that each case's own folders decide where XQuartz is
        // found.
        fs::remove_all(fake.paths.xquartz_folders[0]);
        for (int f : c.folders) fs::create_directories(fake.paths.xquartz_folders[f]);
        // The replacement script logs each run and exits 1 until the log holds answer_from_try
        // lines. With 3, runs one and two fail and run three prints ":1".
        if (c.answer_from_try > 1) {
            // Fails until its log shows enough earlier runs.
            fake.dir.write("bin/launchctl",
                           "#!/bin/sh\necho run >> '" + (fake.dir / "launchctl.log").string() +
                               "'\n[ $(wc -l < '" + (fake.dir / "launchctl.log").string() + "') -ge " +
                               std::to_string(c.answer_from_try) + " ] || exit 1\nprintf '" + c.answer + "'\n",
                           true);
        } else {
            // Otherwise the default script gives the fixed answer and status on every run.
            fake.display_answer(c.answer, c.status);
        }
        auto result = start_xquartz(fake.paths, fake.host.pause);
        // One string to compare: the display on success, the error key on failure.
        EXPECT_EQ(result ? *result : result.error(), c.result);
        EXPECT_EQ(fake.display_queries(), c.queries);
        // A pause follows every failed query, the last one included.
        const int failed = result ? c.queries - 1 : c.queries;
        EXPECT_EQ(fake.pauses, std::vector<std::chrono::milliseconds>(static_cast<std::size_t>(failed), 250ms));
        // open is not waited for: give its log a moment when it was run.
        if (c.opened_folder >= 0) {
            // Polls up to 200 times at 10ms, two seconds in all.
            for (int i = 0; i < 200 && fake.dir.read("open.log").empty(); ++i) std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(fake.dir.read("open.log"),
                  c.opened_folder < 0 ? ""
                                      : "<-g><-j><" + fake.paths.xquartz_folders[c.opened_folder].string() + ">\n");
    }
}

TEST(XQuartz, OpenThatCannotStartIsReportedWithTheSystemsText) {
    FakeHost fake;
    fake.paths.open = fake.dir / "bin/missing-open";
    auto result = start_xquartz(fake.paths, fake.host.pause);
    ASSERT_FALSE(result);
    // The key and the system's text are joined by the unit separator \x1f.
    EXPECT_EQ(result.error(), "err.xquartzStart\x1fNo such file or directory (os error 2)");
    // When open cannot start, not one display query is made.
    EXPECT_EQ(fake.display_queries(), 0);
}

TEST(XQuartz, TheLinuxStandInsAnswerWithTheDesktopsDisplayAndAcceptTheQuit) {
    // This build's table, except that the X11 socket folder may be missing on a machine without X.
    auto paths = platform::host::linux_host_paths(VELMORA_BUILD_DIR);
    TempFolder dir;
    // An existing temporary folder makes XQuartz count as installed.
    paths.xquartz_folders = {dir.path()};
    std::vector<std::chrono::milliseconds> pauses;
    Pause count = [&](std::chrono::milliseconds d) { pauses.push_back(d); };

    ::setenv("DISPLAY", ":77", 1);
    // With DISPLAY set, the first query answers with it and no pause follows.
    auto display = start_xquartz(paths, count);
    EXPECT_EQ(display ? *display : display.error(), ":77");
    EXPECT_TRUE(pauses.empty());

    ::unsetenv("DISPLAY");
    // With DISPLAY unset, every one of the 20 queries fails and each is followed by a pause.
    auto none = start_xquartz(paths, count);
    EXPECT_EQ(none ? *none : none.error(), "err.xquartzNotReady");
    EXPECT_EQ(pauses.size(), 20u);

    // This table's osascript accepts the XQuartz quit script and refuses any other, such as a
    // Finder quit.
    auto quit = platform::host::run_and_collect(paths.osascript,
                                                {"-e", "tell application id \"org.xquartz.X11\" to quit"});
    ASSERT_TRUE(quit);
    EXPECT_TRUE(quit->status.success());
    auto other = platform::host::run_and_collect(paths.osascript, {"-e", "tell application \"Finder\" to quit"});
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->status.success());
}

TEST(XQuartz, NoDisplayMeansNoSession) {
    FakeHost fake;
    // An empty answer with status 1 makes every display query fail.
    fake.display_answer("", 1);
    TestShell& shell = new_test_shell();
    auto profile = terminal_profile(ConnectionProtocol::Ssh, unique_id("x11"));
    profile.x11_forwarding = true;
    auto started = start_ssh_session(shell, profile, 80, 24, kTestWindow, fake.host);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "err.xquartzNotReady");
    EXPECT_EQ(fake.pauses.size(), 20u);
    EXPECT_TRUE(ssh_sessions(shell).by_profile.empty());
    // The failure comes before any program is spawned, so there is no entry and no event.
    EXPECT_TRUE(shell.events().empty());
}

TEST(TerminalSession, OnlyTerminalKindsStartAndTheKindIsCheckedBeforeValidation) {
    for (auto protocol : {ConnectionProtocol::Rdp, ConnectionProtocol::Vnc, ConnectionProtocol::S3,
                          ConnectionProtocol::Swift}) {
        SCOPED_TRACE(std::string(profiles::name_of(protocol)));
        FakeHost fake;
        TestShell& shell = new_test_shell();
        auto profile = terminal_profile(protocol, unique_id("kind"));
        // A cleared name would fail validation too, so getting the kind error shows the kind is
        // checked first.
        profile.name = "";  // would also fail validation
        auto started = start_ssh_session(shell, profile, 80, 24, kTestWindow, fake.host);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "err.terminalProfileRequired");
    }
}

TEST(TerminalSession, SpawnFailureIsReportedAndLeavesNoTrace) {
    FakeHost fake;
    // A path to a program that does not exist makes the spawn fail.
    fake.paths.ssh = fake.dir / "bin/no-ssh";
    TestShell& shell = new_test_shell();
    auto profile = terminal_profile(ConnectionProtocol::Ssh, unique_id("spawn"));
    auto started = start_ssh_session(shell, profile, 80, 24, kTestWindow, fake.host);
    ASSERT_FALSE(started);
    // The spawn error carries the program path after the key and separator.
    EXPECT_EQ(started.error(),
              "err.sshStart\x1fspawn " + fake.paths.ssh.string() + ": No such file or directory (os error 2)");
    EXPECT_TRUE(ssh_sessions(shell).by_profile.empty());
    EXPECT_TRUE(shell.events().empty());
}

// A session of the interactive stand-in, started and ready for input.
struct Running {
    // Members initialise in declaration order, shell and fake before profile. The constructor body
    // then starts the session and records the program's pid.
    TestShell& shell = new_test_shell();
    FakeHost fake{kInteractiveProgram};
    profiles::RemoteProfile profile;
    int pid = 0;

    explicit Running(const std::string& base, std::uint16_t columns = 80, std::uint16_t rows = 24,
                     ConnectionProtocol protocol = ConnectionProtocol::Ssh)
        : profile(terminal_profile(protocol, unique_id(base))) {
        start(columns, rows);
    }
    void start(std::uint16_t columns, std::uint16_t rows) {
        // Counted before the start: the program's first line can be on its way before the start returns.
        const std::size_t before = output().size();
        auto started = start_ssh_session(shell, profile, columns, rows, kTestWindow, fake.host);
        ASSERT_TRUE(started) << started.error();
        // The interactive program's first line, such as "pid 4242 size 24 80\r\n", with rows
        // before columns as stty size prints them.
        const std::regex first_line("pid (\\d+) size \\d+ \\d+\r\n");
        ASSERT_TRUE(shell.wait_for([&](const auto& ev) {
            // Only output after the count is searched, so after a restart the old program's first
            // line is not matched.
            return std::regex_search(session_events(ev, profile.id).bytes.substr(before), first_line);
        }));
        std::smatch m;
        std::string first = output().substr(before);
        ASSERT_TRUE(std::regex_search(first, m, first_line));
        // The pid lets a test wait until that program is reaped.
        pid = std::stoi(m[1]);
    }
    std::string output() { return session_events(shell.events(), profile.id).bytes; }
    Outcome write(const std::string& text) { return write_and_wait(shell, profile.id, bytes_of(text)); }
};

TEST(TerminalSession, ZeroColumnsAndRowsGiveOneByOne) {
    Running s("size", 0, 0);
    // stty size prints rows then columns, and the 0 by 0 start became one row by one column.
    EXPECT_NE(s.output().find("size 1 1"), std::string::npos) << s.output();
    // 132 columns and 0 rows give 1 row by 132 columns, printed "size 1 132".
    ASSERT_TRUE(resize_ssh_session(s.shell, s.profile.id, 132, 0));
    ASSERT_TRUE(s.write("size\n"));
    EXPECT_TRUE(wait_for_output(s.shell, s.profile.id, "size 1 132"));
    // 0 columns and 50 rows give 50 rows by 1 column, printed "size 50 1".
    ASSERT_TRUE(resize_ssh_session(s.shell, s.profile.id, 0, 50));
    ASSERT_TRUE(s.write("size\n"));
    EXPECT_TRUE(wait_for_output(s.shell, s.profile.id, "size 50 1"));
    ASSERT_TRUE(stop_ssh_session(s.shell, s.profile.id));
}

TEST(TerminalSession, SecondStartIsRefusedAndLeavesTheFirstUntouched) {
    Running s("twice");
    // The generation is kept to show below that the refused start left the entry in place.
    const std::uint64_t generation = ssh_sessions(s.shell).by_profile.at(s.profile.id).generation;
    auto again = start_ssh_session(s.shell, s.profile, 80, 24, kTestWindow, s.fake.host);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "err.sshAlreadyRunning");
    EXPECT_EQ(ssh_sessions(s.shell).by_profile.at(s.profile.id).generation, generation);
    ASSERT_TRUE(s.write("hello\n"));
    EXPECT_TRUE(wait_for_output(s.shell, s.profile.id, "got hello"));
    ASSERT_TRUE(s.write(""));  // an empty write succeeds
    ASSERT_TRUE(stop_ssh_session(s.shell, s.profile.id));
}

TEST(TerminalSession, ProgramEndingByItselfGivesItsLastOutputThenOneEnd) {
    Running s("self");
    ASSERT_TRUE(s.write("exit\n"));
    ASSERT_TRUE(wait_for_end(s.shell, s.profile.id));
    auto ev = session_events(s.shell.events(), s.profile.id);
    // The program's last printf has no newline, so its ten characters must be the very end of the
    // data.
    EXPECT_EQ(ev.bytes.substr(ev.bytes.size() - 10), "last words");
    EXPECT_EQ(ev.ended, 1);
    // The end event comes after every data event of the session.
    EXPECT_TRUE(ev.ended_last);
    EXPECT_EQ(ev.elsewhere, 0) << "events of the session went to other windows than the one that started it";
    EXPECT_TRUE(ssh_sessions(s.shell).by_profile.empty());
    // Once the end is in, the entry is gone and a write is refused.
    auto written = s.write("x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "err.sshNotRunning");
    // The shell is handed the payloads as written: compact, the profile id first.
    for (const auto& e : s.shell.events()) {
        if (e.name == "ssh-ended") {
            EXPECT_EQ(e.payload, "{\"profileId\":\"" + s.profile.id + "\"}");
        } else {
            // rfind from position 0 is a prefix check: every data payload starts with the id and
            // the opening of the byte list.
            EXPECT_EQ(e.payload.rfind("{\"profileId\":\"" + s.profile.id + "\",\"data\":[", 0), 0u) << e.payload;
        }
    }
}

TEST(TerminalSession, StopEndsTheProgramSilentlyAndARestartRightAfterIsANewSession) {
    Running s("restart");
    const int old_pid = s.pid;
    const std::uint64_t old_generation = ssh_sessions(s.shell).by_profile.at(s.profile.id).generation;
    ASSERT_TRUE(stop_ssh_session(s.shell, s.profile.id));
    // Started again at once, while the old program and its pump may still be ending.
    s.start(80, 24);
    EXPECT_NE(s.pid, old_pid);
    // The counter only grows, so the new entry's generation is above the old one.
    EXPECT_GT(ssh_sessions(s.shell).by_profile.at(s.profile.id).generation, old_generation);
    // The old program is reaped by its own pump's wait, after which that pump checks for its
    // entry.
    ASSERT_TRUE(wait_for_reaped(old_pid));
    // The old pump found an entry of another generation and left it alone.
    ASSERT_TRUE(s.write("size\n"));
    // Rows then columns: the restart's 80 by 24 prints "size 24 80".
    EXPECT_TRUE(wait_for_output(s.shell, s.profile.id, "size 24 80"));
    // Stop removes the entry before the pump looks, so the stopped session sends no end.
    EXPECT_EQ(session_events(s.shell.events(), s.profile.id).ended, 0);

    ASSERT_TRUE(stop_ssh_session(s.shell, s.profile.id));
    // After the stop, every command on the profile reports it is not running, a second stop
    // included.
    for (auto result : {s.write("x"), resize_ssh_session(s.shell, s.profile.id, 10, 10),
                        stop_ssh_session(s.shell, s.profile.id)}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "err.sshNotRunning");
    }
    ASSERT_TRUE(wait_for_reaped(s.pid));
    // A third start that ends by itself brings the one and only end event of this profile.
    s.start(80, 24);
    ASSERT_TRUE(s.write("exit\n"));
    ASSERT_TRUE(wait_for_end(s.shell, s.profile.id));
    // Exactly one end in all: the stopped session and the restart's stop gave none.
    EXPECT_EQ(session_events(s.shell.events(), s.profile.id).ended, 1);
}

TEST(TerminalSession, CloseStopsTheSessionAndClosesTheCallingWindowEitherWay) {
    Running s("close");
    // The caller's window label is closed; before that, the session is removed and killed.
    ASSERT_TRUE(close_terminal_session(s.shell, "ssh-" + s.profile.id, s.profile.id));
    EXPECT_TRUE(ssh_sessions(s.shell).by_profile.empty());
    ASSERT_TRUE(wait_for_reaped(s.pid));
    // No session: the window is closed all the same.
    ASSERT_TRUE(close_terminal_session(s.shell, "sftp-other", "other"));
    // Both windows were closed, in call order.
    EXPECT_EQ(s.shell.closed_windows(), (std::vector<std::string>{"ssh-" + s.profile.id, "sftp-other"}));

    s.start(80, 24);
    // With closing set to fail, the result carries the keyed error, yet the session is still
    // removed and its program killed.
    s.shell.close_error = "window not found";
    auto closed = close_terminal_session(s.shell, "ssh-x", s.profile.id);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "err.terminalClose\x1fwindow not found");
    EXPECT_TRUE(ssh_sessions(s.shell).by_profile.empty());
    ASSERT_TRUE(wait_for_reaped(s.pid));
    // The pause gives any late end event time to appear. None must come, since the entry was
    // removed before the kill.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(session_events(s.shell.events(), s.profile.id).ended, 0);
}

TEST(TerminalOutput, PayloadsAreCompactWithTheProfileIdFirst) {
    // An id with a quote and é: the quote is escaped, and é stays as its UTF-8 bytes.
    SshDataPayload data("p\"1\u00e9");
    const std::uint8_t first[] = {0, 27, 255};
    EXPECT_EQ(data.write(first), "{\"profileId\":\"p\\\"1\u00e9\",\"data\":[0,27,255]}");
    const std::uint8_t second[] = {10};  // the text is reused: nothing of the longer read remains
    // After a shorter second read, the final resize has cut off what the three-byte read left
    // behind.
    EXPECT_EQ(data.write(second), "{\"profileId\":\"p\\\"1\u00e9\",\"data\":[10]}");
    EXPECT_EQ(ssh_ended_payload("p\"1\u00e9"), "{\"profileId\":\"p\\\"1\u00e9\"}");
}

TEST(TerminalOutput, BytesArriveAsReadIncludingInvalidUtf8AndSplitCharacters) {
    // The euro sign's three bytes come in two writes with a pause between, so they arrive in two reads;
    // then a long run of euro signs that no read size divides evenly, and bytes that are no UTF-8 at all.
    FakeHost fake(R"SH(#!/bin/sh
stty raw -echo
printf '\342\202'; sleep 0.3; printf '\254'
i=0; while [ $i -lt 4000 ]; do printf '\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254'; i=$((i+1)); done
printf '\377\376\300\200\355\240\200\n\000end'
)SH");
    // The first euro sign comes from the split pair of writes, then 4000 rounds of five follow,
    // 20000 in all.
    std::string expected = "\xe2\x82\xac";
    for (int i = 0; i < 20000; ++i) expected += "\xe2\x82\xac";
    // Twelve bytes with an explicit length, so the NUL is kept. The newline stays bare because
    // stty raw turned off output translation.
    expected += std::string("\xff\xfe\xc0\x80\xed\xa0\x80\n\0end", 12);
    auto ran = run_to_end(fake, terminal_profile(ConnectionProtocol::Ssh, unique_id("bytes")));
    EXPECT_EQ(ran.output.size(), expected.size());
    EXPECT_TRUE(ran.output == expected);
    ASSERT_GE(ran.events.reads.size(), 2u);
    // The two bytes written before the sleep arrive in a read of their own.
    EXPECT_EQ(ran.events.reads[0], 2u);
    for (auto n : ran.events.reads) {
        EXPECT_GT(n, 0u);
        // No read is empty or larger than the buffer.
        EXPECT_LE(n, kReadSize);
    }
}

// X11 sessions with XQuartz bookkeeping: "exit" ends one by itself.
TEST(TerminalOutput, XQuartzIsQuitOnlyWhenTheLastX11SessionThatAskedForItEndsByItself) {
    // One line of the logging osascript for the quit request.
    const std::string quit = "<-e><tell application id \"org.xquartz.X11\" to quit>\n";
    TestShell& shell = new_test_shell();
    FakeHost fake(kInteractiveProgram);
    // sftp runs the same interactive program, so an sftp session can also be ended with "exit".
    fake.paths.sftp = fake.paths.ssh;
    auto start = [&](const std::string& base, bool x11, bool close_xquartz,
                     ConnectionProtocol protocol = ConnectionProtocol::Ssh) {
        auto p = terminal_profile(protocol, unique_id(base));
        p.x11_forwarding = x11;
        p.x11_close_xquartz = close_xquartz;
        auto started = start_ssh_session(shell, p, 80, 24, kTestWindow, fake.host);
        EXPECT_TRUE(started) << started.error();
        // Waiting for the first line makes sure the program runs before the next step.
        EXPECT_TRUE(wait_for_output(shell, p.id, "pid "));
        return p.id;
    };
    auto end_by_itself = [&](const std::string& id) {
        ASSERT_TRUE(write_and_wait(shell, id, bytes_of("exit\n")));
        ASSERT_TRUE(wait_for_end(shell, id));
    };
    // Polls up to five seconds for n quit lines, then requires exactly n, so an extra quit fails
    // too.
    auto quits_seen = [&](std::size_t n) {
        for (int i = 0; i < 500 && fake.dir.read("osascript.log").size() < n * quit.size(); ++i)
            std::this_thread::sleep_for(10ms);
        std::string expected;
        for (std::size_t i = 0; i < n; ++i) expected += quit;
        return fake.dir.read("osascript.log") == expected;
    };

    // Two that ask for it: the first to end leaves XQuartz running, the second quits it.
    auto a = start("a", true, true);
    auto b = start("b", true, true);
    // When a ends, b still uses X11, so XQuartz stays; b's own end then quits it, for one quit.
    end_by_itself(a);
    end_by_itself(b);
    EXPECT_TRUE(quits_seen(1));

    // One that does not ask never quits it, even as the last X11 session; the quit of the next one is
    // the only one that follows.
    auto c = start("c", true, false);
    // c did not ask, so its end quits nothing though no X11 session remains. d's end then gives
    // the second quit.
    end_by_itself(c);
    auto d = start("d", true, true);
    end_by_itself(d);
    EXPECT_TRUE(quits_seen(2));

    // Other kinds of session still running do not keep XQuartz; sftp never asks for it.
    auto e = start("e", true, true);
    auto plain = start("plain", false, false);
    auto sftp = start("sftp", true, true, ConnectionProtocol::Sftp);
    // sftp never counts as X11 and cannot ask for the quit, so its end quits nothing. e then ends
    // with only the non-X11 plain left, giving the third quit.
    end_by_itself(sftp);
    end_by_itself(e);
    EXPECT_TRUE(quits_seen(3));

    // Stopped or closed, the last X11 session leaves XQuartz alone.
    auto f = start("f", true, true);
    // Stop and close remove the entries themselves, so neither pump finds its own entry and
    // neither quits.
    ASSERT_TRUE(stop_ssh_session(shell, f));
    auto g = start("g", true, true);
    ASSERT_TRUE(close_terminal_session(shell, "ssh-g", g));
    end_by_itself(plain);
    auto h = start("h", true, true);
    end_by_itself(h);
    // h's own end brings the fourth and last quit; the end of plain brought none.
    EXPECT_TRUE(quits_seen(4));
}

}  // namespace
}  // namespace velmora::sessions::terminal
