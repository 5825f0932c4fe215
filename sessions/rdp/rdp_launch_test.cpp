// The launch against a stand-in client of ours, which records what it was given and ends as told.
#include "sessions/rdp/rdp_launch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>


#include "platform/keychain/fake_keychain.hpp"
#include "platform/keychain/keychain_thread.hpp"
#include "sessions/rdp/freerdp_arguments.hpp"
#include "sessions/rdp/session_bundle.hpp"
#include "sessions/rdp/testing/rdp_test_support.hpp"

namespace velmora::sessions::rdp {
namespace {

namespace fs = std::filesystem;
using platform::keychain::FakeKeychain;
using platform::keychain::ScopedProcessKeychain;
using profiles::ConnectionProtocol;
using profiles::RemoteProfile;
using testing::eventually;
using testing::rdp_profile;
using testing::read_file;
using testing::registered;
using testing::registry;
using testing::TempDir;
using testing::write_file;

// The blanks at both ends show that the client gets the password untrimmed, as "/p:" followed by
// the whole value. The "s3cr3t" part is what the tests look for in logs and errors.
constexpr const char* kPassword = "  s3cr3t pw  ";
// These are all the variables the client at VELMORA_FAKE_FREERDP reads. TearDown unsets every one,
// so a value set in one test cannot reach the next through the process environment.
constexpr const char* kFakeVariables[] = {"FAKE_FREERDP_RECORD", "FAKE_FREERDP_STDERR", "FAKE_FREERDP_STDERR_AFTER",
                                          "FAKE_FREERDP_SLEEP_MS", "FAKE_FREERDP_SIGNAL", "FAKE_FREERDP_EXIT"};

std::vector<std::string> lines(const std::string& text) { return testing::split(text, '\n'); }
// The shell and its session registry belong to the whole process, so a session one test leaves
// running still holds its profile id when the next test starts.
testing::TestShell& app() { return testing::process_shell(); }

// Each test gets a temporary folder that holds HOME, the record folder and a client inside
// "MacFreeRDP.app". It also gets a keychain that holds the profile's login password, so a connect
// finds, reads and launches everything from this folder.
class RdpLaunch : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path record = tmp.path() / "record";
    fs::path open_record = tmp.path() / "open-calls";
    fs::path client_app = tmp.path() / "MacFreeRDP.app";
    // The client lies in Contents/MacOS of an application folder, so the launch runs it from a
    // session bundle (see bundle_program).
    fs::path executable = client_app / "Contents" / "MacOS" / "sdl-freerdp";
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    // This must follow `keychain`, since members are initialised in declaration order and the
    // scope takes the pointer.
    ScopedProcessKeychain scoped{keychain};
    // HOME is read here before SetUp changes it, and TearDown puts it back.
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    RdpHost host;
    // The id holds "-", "_" and ".". That makes the bundle suffix ("ab-12-x-y") differ from the
    // session folder's name ("ab-12_x.y").
    RemoteProfile profile = rdp_profile("ab-12_x.y");

    void SetUp() override {
        ::setenv("HOME", (tmp.path() / "home").c_str(), 1);
        fs::create_directories(record);
        fs::create_directories(executable.parent_path());
        fs::create_symlink(VELMORA_FAKE_FREERDP, executable);
        ::setenv(kExecutableVariable, executable.c_str(), 1);
        ::setenv("FAKE_FREERDP_RECORD", record.c_str(), 1);

        const fs::path fake_open = tmp.path() / "open";
        // This `open` script appends its arguments as one line to open_record. A test reads every
        // request it got, such as "-b <identifier>" or "-a XQuartz".
        write_file(fake_open, "#!/bin/sh\necho \"$*\" >> '" + open_record.string() + "'\n");
        fs::permissions(fake_open, fs::perms::owner_all);
        host.paths = platform::host::linux_host_paths(tmp.path());
        host.paths.open = fake_open;
        host.paths.date = "/bin/date";
        // The item is keyed by service name and profile id; KeychainReadsOfAConnect expects a read
        // with the same pair.
        keychain->items[{"com.quarnel.velmora.password", profile.id}] = kPassword;
    }
    void TearDown() override {
        for (const char* v : kFakeVariables) ::unsetenv(v);
        ::unsetenv(kExecutableVariable);
        // This waits until the waiter has removed the id, so no session outlives its test in the
        // shared registry.
        EXPECT_TRUE(eventually([&] { return !registered(app(), profile.id); })) << "session never ended";
        ::setenv("HOME", saved_home.c_str(), 1);
    }

    // It writes the bytes to a file named after the variable and points the variable at that file,
    // so the client can read it.
    void client_writes(const char* variable, std::string_view bytes) {
        const fs::path file = tmp.path() / variable;
        write_file(file, bytes);
        ::setenv(variable, file.c_str(), 1);
    }

    tl::expected<void, std::string> connect() { return connect_profile(app(), profile, host); }
    fs::path log() const { return *session_log_path(profile.id); }
    fs::path bundle_program() const {
        return tmp.path() / "home/Library/Application Support/Velmora/sessions/ab-12_x.y/Office.app/Contents/MacOS/sdl-freerdp";
    }
    // Only the session waiter appends the end line after the client ends, so its absence means no
    // waiter ran.
    bool log_ended() { return read_file(log()).find("--- Sitzung beendet ") != std::string::npos; }
};

TEST_F(RdpLaunch, ClientGetsItsArgumentsOnStandardInputOnly) {
    ::setenv("FAKE_FREERDP_SLEEP_MS", "1500", 1);
    ASSERT_TRUE(connect());

    // The pid the client recorded must match the registry entry, which shows that the launch
    // replaced the id's 0 with the real pid.
    const std::string pid = lines(read_file(record / "pid")).at(0);
    {
        // The waiter thread may change the map, so it is read under the registry's mutex.
        std::lock_guard lock(registry(app()).mutex);
        EXPECT_EQ(std::to_string(registry(app()).by_profile.at(profile.id)), pid);
    }
    // The command line holds only the bundle's program and "/args-from:stdin", so no argument, the
    // password included, appears in argv.
    EXPECT_EQ(lines(read_file(record / "argv")), (std::vector<std::string>{bundle_program().string(), "/args-from:stdin"}));
    const auto passwords = read_rdp_passwords(profile);
    ASSERT_TRUE(passwords);
    // The expected input is built from the same password reads with backend Other; the last line
    // must carry the password.
    const auto expected = freerdp_arguments(profile, RdpBackend::Other, *passwords);
    EXPECT_EQ(lines(read_file(record / "stdin")), expected);
    EXPECT_EQ(expected.back(), std::string("/p:") + kPassword);
    const auto env = lines(read_file(record / "env"));
    EXPECT_NE(std::find(env.begin(), env.end(), "SDL_RENDER_DRIVER=opengl"), env.end());

    // A second connect while the session runs only asks for it to come to the front.
    fs::remove(record / "argv");
    ASSERT_TRUE(connect());
    ASSERT_TRUE(eventually([&] { return fs::exists(open_record); }));
    // The identifier is kSessionBundlePrefix followed by the id's suffix, "ab-12-x-y".
    EXPECT_EQ(read_file(open_record), "-b com.velmora.session.ab-12-x-y\n");
    EXPECT_FALSE(fs::exists(record / "argv"));

    ASSERT_TRUE(eventually([&] { return !registered(app(), profile.id) && log_ended(); }));
    const std::string text = read_file(log());
    // The client printed nothing, so with the stamps masked the log holds just the start line and
    // the end line.
    EXPECT_EQ(testing::mask_stamps(text), "=== Sitzung gestartet: <T> ===\n--- Sitzung beendet <T>: exit status: 0 ---\n");
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
}

TEST_F(RdpLaunch, QuickExitWithZeroCountsAsStarted) {
    // With no sleep set the client ends at once with status 0, and that still counts as a started
    // session with a normal end line.
    ASSERT_TRUE(connect());
    ASSERT_TRUE(eventually([&] { return !registered(app(), profile.id) && log_ended(); }));
    EXPECT_TRUE(read_file(log()).ends_with(": exit status: 0 ---\n"));
}

// Each error is a key, "\x1f", then a detail. An "[ERROR]" line gives "err.freerdpExited" with the
// part after its last "] - ", trailing blanks trimmed. No such line gives
// "err.freerdpExitedUnexpectedly" with the exit status.
TEST_F(RdpLaunch, EarlyExitReports) {
    const struct {
        const char* name;
        const char* stderr_text;
        const char* exit_code;
        const char* signal;
        std::string error;
    } cases[] = {
        {"no error line", "[INFO][core] - starting\n", "2", nullptr,
         "err.freerdpExitedUnexpectedly\x1f" "exit status: 2"},
        {"killed", "", nullptr, "9", "err.freerdpExitedUnexpectedly\x1fsignal: 9 (SIGKILL)"},
        {"newest error line wins",
         "[ERROR][core] - older\n[12:00:00:000] [42:42] [ERROR][com.freerdp.core] - [freerdp_connect]:   Connection refused \n[INFO] - bye\n",
         "147", nullptr, "err.freerdpExited\x1f[freerdp_connect]:   Connection refused"},
        {"line without the marker is taken whole", "[ERROR] no marker here\n", "1", nullptr,
         "err.freerdpExited\x1f[ERROR] no marker here"},
        {"blank detail does not consult older lines", "[ERROR][a] - real cause\n[ERROR][b] -   \n", "1", nullptr,
         "err.freerdpExitedUnexpectedly\x1f" "exit status: 1"},
    };
    // The stand-in ends at once; a loaded machine or the sanitizers may still keep it alive past the
    // launch's usual window, which would count it as started.
    host.early_exit_wait_ms = testing::kSlowMachineEarlyExitWaitMs;
    // Every case reuses the same profile id, which works only because each failed launch removes
    // the id from the registry again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client_writes("FAKE_FREERDP_STDERR", c.stderr_text);
        if (c.exit_code) ::setenv("FAKE_FREERDP_EXIT", c.exit_code, 1); else ::unsetenv("FAKE_FREERDP_EXIT");
        if (c.signal) ::setenv("FAKE_FREERDP_SIGNAL", c.signal, 1); else ::unsetenv("FAKE_FREERDP_SIGNAL");
        auto result = connect();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(result.error().find("s3cr3t"), std::string::npos);
        EXPECT_FALSE(registered(app(), profile.id));
        // The log keeps what the client said but gets no end line: no waiter was started.
        ASSERT_TRUE(eventually([&] { return read_file(log()).ends_with(c.stderr_text); }));
        EXPECT_FALSE(log_ended());
    }
}

TEST_F(RdpLaunch, InvalidUtf8OutputDoesNotKillTheClient) {
    client_writes("FAKE_FREERDP_STDERR", "[WARN] name \xff\xfe\n");
    client_writes("FAKE_FREERDP_STDERR_AFTER", std::string(100000, 'e') + "\n[INFO] - later line\n");
    ::setenv("FAKE_FREERDP_SLEEP_MS", "800", 1);
    ASSERT_TRUE(connect());
    ASSERT_TRUE(eventually([&] { return !registered(app(), profile.id) && log_ended(); }));
    const std::string text = read_file(log());
    // Each of the two invalid bytes becomes U+FFFD (EF BF BD in UTF-8), so the line is kept rather
    // than ending the reading.
    EXPECT_NE(text.find("[WARN] name \xef\xbf\xbd\xef\xbf\xbd\n"), std::string::npos);
    // The later line lands just before the end line, which shows that the output was still read
    // after the 100000-byte line.
    EXPECT_NE(text.find("\n[INFO] - later line\n--- Sitzung beendet "), std::string::npos);
    EXPECT_TRUE(text.ends_with(": exit status: 0 ---\n")) << text.substr(text.size() - 80);
}

// Every case fails on the profile alone. The empty name fails with err.profileNeedsIdAndName even
// for VNC, ahead of the kind check.
TEST_F(RdpLaunch, ProfileChecksComeFirst) {
    const struct {
        ConnectionProtocol protocol;
        const char* name;
        std::string error;
    } cases[] = {
        {ConnectionProtocol::Vnc, "", "err.profileNeedsIdAndName"},
        {ConnectionProtocol::Vnc, "v", "err.vncEmbeddedOnly"},
        {ConnectionProtocol::Ssh, "s", "err.sshEmbeddedOnly"},
        {ConnectionProtocol::Sftp, "s", "err.sftpEmbeddedOnly"},
        {ConnectionProtocol::Mosh, "m", "err.moshEmbeddedOnly"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        RemoteProfile p = profile;
        p.protocol = c.protocol;
        p.name = c.name;
        auto result = connect_profile(app(), p, host);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    // Across all cases no client was started and no id was left registered.
    EXPECT_FALSE(fs::exists(record / "argv"));
    EXPECT_FALSE(registered(app(), profile.id));
}

TEST_F(RdpLaunch, FailuresBeforeTheClientRunsLeaveTheRegistry) {
    ::setenv(kExecutableVariable, (tmp.path() / "missing").c_str(), 1);
    auto missing = connect();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "VELMORA_RDP_EXECUTABLE verweist nicht auf eine Datei: " + (tmp.path() / "missing").string());
    EXPECT_FALSE(registered(app(), profile.id));

    const fs::path not_executable = tmp.path() / "bin" / "sdl-freerdp";
    // The file is written without an execute bit, so starting it fails with EACCES (13) and the id
    // is freed.
    write_file(not_executable, "data");
    ::setenv(kExecutableVariable, not_executable.c_str(), 1);
    auto start = connect();
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error(), "err.freerdpStart\x1fPermission denied (os error 13)");
    EXPECT_FALSE(registered(app(), profile.id));
}

TEST_F(RdpLaunch, XfreerdpOpensXQuartzFirstAndGetsDisplay) {
    const fs::path xfreerdp = tmp.path() / "bin" / "xfreerdp";
    fs::create_directories(xfreerdp.parent_path());
    fs::create_symlink(VELMORA_FAKE_FREERDP, xfreerdp);
    ::setenv(kExecutableVariable, xfreerdp.c_str(), 1);

    RemoteProfile bad_id = profile;
    bad_id.id = "has blank";
    // A blank in the id is rejected, yet the XQuartz request below has still been made for this
    // xfreerdp client.
    auto failed = connect_profile(app(), bad_id, host);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "err.badProfileId");
    ASSERT_TRUE(eventually([&] { return fs::exists(open_record); }));
    EXPECT_EQ(read_file(open_record), "-a XQuartz\n");

    ASSERT_TRUE(connect());
    const auto env = lines(read_file(record / "env"));
    // The client runs with DISPLAY=:0.
    EXPECT_NE(std::find(env.begin(), env.end(), "DISPLAY=:0"), env.end());
    // The client's folder is "bin", not "Contents", so it runs at its own path without a bundle.
    EXPECT_EQ(lines(read_file(record / "argv")).at(0), xfreerdp.string());  // not inside a bundle
}

// A connect asks the keychain only for what the client's arguments need, and only for a fresh launch that
// has a client to start.
TEST_F(RdpLaunch, KeychainReadsOfAConnect) {
    using Call = FakeKeychain::Call;
    const Call login{"get", "com.quarnel.velmora.password", profile.id};
    const Call gateway{"get", "com.quarnel.velmora.gateway", profile.id};
    // Every read asked for has ended once a later task has run.
    const auto reads = [&] {
        // The keychain thread runs tasks in order, so once this empty task has run, every read
        // asked for earlier has ended and its call is recorded.
        platform::keychain::run_on_keychain_thread([] {});
        std::vector<Call> calls = keychain->calls;
        keychain->calls.clear();
        return calls;
    };
    ::setenv("FAKE_FREERDP_SLEEP_MS", "1000", 1);

    ASSERT_TRUE(connect());
    // A fresh launch of a profile without a gateway reads only the login password.
    EXPECT_EQ(reads(), std::vector<Call>{login});
    ASSERT_TRUE(connect());
    // The second connect finds the id registered, only brings the session to the front, and reads
    // nothing.
    EXPECT_EQ(reads(), std::vector<Call>{}) << "the running session was only brought to the front";
    ASSERT_TRUE(eventually([&] { return !registered(app(), profile.id); }));

    RemoteProfile with_gateway = profile;
    with_gateway.gateway_enabled = true;
    with_gateway.gateway_host = "gw";
    ASSERT_TRUE(connect_profile(app(), with_gateway, host));
    // With a gateway, the gateway password is read before the login password.
    EXPECT_EQ(reads(), (std::vector<Call>{gateway, login}));
    ASSERT_TRUE(eventually([&] { return !registered(app(), profile.id); }));

    RemoteProfile vnc = profile;
    vnc.protocol = ConnectionProtocol::Vnc;
    EXPECT_EQ(connect_profile(app(), vnc, host).error(), "err.vncEmbeddedOnly");
    ::setenv(kExecutableVariable, (tmp.path() / "missing").c_str(), 1);
    EXPECT_TRUE(connect().error().starts_with("VELMORA_RDP_EXECUTABLE verweist nicht auf eine Datei: "));
    // Neither the failed validation nor the failed executable search asked the keychain for
    // anything.
    EXPECT_EQ(reads(), std::vector<Call>{});
    EXPECT_FALSE(registered(app(), profile.id));
}

TEST(EarlyExitReport, OnlyTheStoredLinesCount) {
    RecentOutput recent;
    // For a status killed by signal 15 with no stored lines, the report names the signal.
    EXPECT_EQ(early_exit_report(recent, {true, 15, false}), "err.freerdpExitedUnexpectedly\x1fsignal: 15 (SIGTERM)");
    recent.lines = {"[ERROR][x] - a ] - b", "plain"};
    // "plain" is newer but has no "[ERROR]", so the other line counts, and its detail after the
    // last "] - " is "b".
    EXPECT_EQ(early_exit_report(recent, {false, 1, false}), "err.freerdpExited\x1f" "b");
}

// Once the process has begun to end, no client is started: one started then could lose its arguments with
// the process. Kept last, since the stop holds for the rest of the process.
TEST_F(RdpLaunch, NoClientStartsOnceTheExitHasBegun) {
    // With no client running, a zero limit returns at once; from here on every launch is refused.
    stop_client_starts(std::chrono::milliseconds(0));
    auto refused = connect();
    ASSERT_FALSE(refused);
    // The refusal is reported as ECANCELED (125) under err.freerdpStart.
    EXPECT_EQ(refused.error(), "err.freerdpStart\x1fOperation canceled (os error 125)");
    EXPECT_FALSE(registered(app(), profile.id));
    // The client never ran, since it left no "started" record.
    EXPECT_FALSE(fs::exists(record / "started"));
}

}  // namespace
}  // namespace velmora::sessions::rdp
