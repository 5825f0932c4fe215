// The Debian package as a user gets it: its control data and files, the checkers Debian has for both, and
// the program unpacked into a staging root and started there under a private X server, session bus and
// keyring, connecting with the system's FreeRDP 3 client and answering a velmora:// link handed to its
// desktop entry.
//
// The package comes from `make package`; scripts/test.d/70-package.sh builds it and names it here through
// VELMORA_PACKAGE (and the package build's unstripped program through VELMORA_PACKAGE_PROGRAM).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/keychain/testing/secret_service_peer.hpp"
#include "tests/e2e/app_harness.hpp"
#include "tests/tools/open_descriptors.hpp"

namespace velmora::tests::e2e {
namespace {

namespace fs = std::filesystem;
using platform::keychain::testing::SecretServicePeer;

constexpr const char* kShadowServer = "/usr/bin/freerdp-shadow-cli3";
constexpr const char* kDebianClient = "/usr/bin/sdl-freerdp3";

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Empty when the file cannot be read: the /proc entry of a process that has just ended fails its read.
std::string read_text(const fs::path& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
        std::fclose(file);
    }
    return text;
}

// The value of one field of `dpkg-deb --info`.
std::string control_field(const std::string& info, const std::string& name) {
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
        const std::string start = " " + name + ": ";
        if (line.starts_with(start)) return line.substr(start.size());
    }
    return {};
}

std::vector<std::string> split_list(const std::string& list) {
    std::vector<std::string> items;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
        item.erase(0, item.find_first_not_of(' '));
        items.push_back(item);
    }
    return items;
}

// The running processes of `program`.
std::vector<pid_t> processes_of(const fs::path& program) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (fs::read_symlink(entry.path() / "exe", ec) == program) found.push_back(std::stoi(name));
    }
    return found;
}

// True when `ss` (iproute2) lists a TCP socket in `state` ("listening", "established") whose `end` ("src" or
// "dst") is 127.0.0.1:`port`.
bool tcp_socket(const std::string& state, const std::string& end, int port, const std::string& scratch_dir) {
    auto listed = run_program({"ss", "-Htn", "state", state, end, "127.0.0.1:" + std::to_string(port)}, {},
                              scratch_dir);
    return listed.status == 0 && !listed.output.empty();
}

// One unpacking of the package, shared by the tests of this file.
class Package : public ::testing::Test {
  protected:
    static inline TempDir* scratch_ = nullptr;
    static inline std::string problem_;

    static void SetUpTestSuite() {
        scratch_ = new TempDir();
        const std::string deb = variable("VELMORA_PACKAGE");
        if (deb.empty() || !fs::is_regular_file(deb)) {
            problem_ = "VELMORA_PACKAGE names no package (`make package` builds it): '" + deb + "'";
            return;
        }
        auto unpacked = run_program({"dpkg", "-x", deb, root()}, {}, scratch_->path(), 60s);
        if (unpacked.status != 0) problem_ = "dpkg -x failed: " + unpacked.output;
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }
    static std::string root() { return scratch_->path() + "/root"; }
    static std::string deb() { return variable("VELMORA_PACKAGE"); }

    void SetUp() override { ASSERT_EQ(problem_, ""); }
};

TEST_F(Package, ControlDataNamesTheLibrariesTheClientAndTheRecommendations) {
    auto info = run_program({"dpkg-deb", "--info", deb()}, {}, scratch_->path());
    ASSERT_EQ(info.status, 0) << info.output;
    auto arch = run_program({"dpkg", "--print-architecture"}, {}, scratch_->path());
    std::string architecture = arch.output.substr(0, arch.output.find('\n'));
    EXPECT_EQ(control_field(info.output, "Package"), "velmora");
    EXPECT_EQ(control_field(info.output, "Version"), VELMORA_VERSION);
    EXPECT_EQ(control_field(info.output, "Architecture"), architecture);
    EXPECT_EQ(fs::path(deb()).filename(),
              std::string("velmora_") + VELMORA_VERSION + "_" + architecture + ".deb");

    // dpkg-shlibdeps' part: the libraries the program and the stand-ins link.
    const auto depends = split_list(control_field(info.output, "Depends"));
    for (const char* package :
         {"libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsecret-1-0", "libsoup-3.0-0", "libbrotli1",
          "libx11-6", "freerdp3-sdl", "openssh-client"}) {
        EXPECT_TRUE(std::any_of(
            depends.begin(), depends.end(),
            [&](const std::string& d) { return d == package || d.starts_with(std::string(package) + " "); }))
            << package << " not in Depends: " << control_field(info.output, "Depends");
    }
    EXPECT_EQ(control_field(info.output, "Recommends"), "mosh, gnome-keyring, fonts-noto-color-emoji");
}

TEST_F(Package, HoldsTheProgramItsStandInsTheEntryAndTheIcons) {
    auto contents = run_program({"dpkg-deb", "--contents", deb()}, {}, scratch_->path());
    ASSERT_EQ(contents.status, 0) << contents.output;
    const struct {
        const char* path;
        const char* mode;  // as `dpkg-deb --contents` shows it
    } files[] = {
        {"./usr/bin/velmora", "-rwxr-xr-x"},
        {"./usr/libexec/velmora/open", "-rwxr-xr-x"},
        {"./usr/libexec/velmora/launchctl", "-rwxr-xr-x"},
        {"./usr/libexec/velmora/osascript", "-rwxr-xr-x"},
        {"./usr/share/applications/com.quarnel.velmora.desktop", "-rw-r--r--"},
        {"./usr/share/icons/hicolor/32x32/apps/com.quarnel.velmora.png", "-rw-r--r--"},
        {"./usr/share/icons/hicolor/128x128/apps/com.quarnel.velmora.png", "-rw-r--r--"},
        {"./usr/share/icons/hicolor/256x256/apps/com.quarnel.velmora.png", "-rw-r--r--"},
        {"./usr/share/doc/velmora/copyright", "-rw-r--r--"},
        {"./usr/share/doc/velmora/changelog.gz", "-rw-r--r--"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        const auto at = contents.output.find(std::string(" ") + f.path + "\n");
        ASSERT_NE(at, std::string::npos) << contents.output;
        const auto line_start = contents.output.rfind('\n', at) + 1;
        EXPECT_EQ(contents.output.substr(line_start, 10), f.mode);
        EXPECT_EQ(contents.output.substr(line_start + 11, 9), "root/root");
    }

    const std::string entry = read_text(root() + "/usr/share/applications/com.quarnel.velmora.desktop");
    for (const char* line :
         {"Exec=velmora %u", "MimeType=x-scheme-handler/velmora;", "Icon=com.quarnel.velmora"}) {
        EXPECT_NE(entry.find(std::string("\n") + line + "\n"), std::string::npos) << line << " in\n" << entry;
    }
    auto validated =
        run_program({"desktop-file-validate", root() + "/usr/share/applications/com.quarnel.velmora.desktop"},
                    {}, scratch_->path());
    EXPECT_EQ(validated.status, 0) << validated.output;
    EXPECT_EQ(validated.output, "");
}

TEST_F(Package, LintianFindsNoError) {
    auto checked = run_program({"lintian", "--fail-on", "error", "--tag-display-limit", "0", deb()}, {},
                               scratch_->path(), 300s);
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.output.find("E: "), std::string::npos) << checked.output;
}

// The control case shows the checks can see the driver: the test build carries it.
TEST_F(Package, ProgramCarriesNoTestRemoteControl) {
    const std::string unstripped = variable("VELMORA_PACKAGE_PROGRAM");
    ASSERT_TRUE(fs::is_regular_file(unstripped)) << "VELMORA_PACKAGE_PROGRAM: '" << unstripped << "'";
    const struct {
        const char* name;
        std::string program;
        bool carries;
    } cases[] = {
        {"packaged program", root() + "/usr/bin/velmora", false},
        {"package build before stripping", unstripped, false},
        {"test build", VELMORA_APP_PATH, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto texts = run_program({"strings", "-a", c.program}, {}, scratch_->path(), 60s);
        ASSERT_EQ(texts.status, 0);
        EXPECT_EQ(texts.output.find("VELMORA_TEST_DRIVER") != std::string::npos, c.carries);
        EXPECT_EQ(texts.output.find("test driver") != std::string::npos, c.carries);
        if (c.program != root() + "/usr/bin/velmora") {
            auto symbols = run_program({"nm", "-C", c.program}, {}, scratch_->path(), 60s);
            ASSERT_EQ(symbols.status, 0) << symbols.output.substr(0, 500);
            EXPECT_EQ(symbols.output.find("start_test_driver_if_asked") != std::string::npos, c.carries);
        }
    }
}

// The staged program on a desktop of its own: the main window, then a velmora:// link through the staged
// desktop entry, which a second launch hands to the running one; its page takes the pending link and opens
// the RDP profile with Debian's client, found by the installed program's own search.
TEST_F(Package, StagedProgramConnectsThroughALinkHandedToItsDesktopEntry) {
    if (!fs::exists(kShadowServer) || !fs::exists(kDebianClient)) {
        GTEST_SKIP() << "freerdp3-sdl and freerdp3-shadow-x11 are needed (scripts/setup.sh test)";
    }
    TempDir scratch;
    XServer x(scratch.path());
    ASSERT_TRUE(x.ok());
    auto keyring = SecretServicePeer::start(SecretServicePeer::Kind::Keyring);
    ASSERT_TRUE(keyring) << keyring.error();
    const std::string home = (*keyring)->home();

    // The shadow server shares the display; it stays connected, so the X server never resets under it.
    int port = 0;
    {
        TcpListener probe("127.0.0.1");
        port = probe.port();
    }
    fs::create_directories(scratch.path() + "/server");
    Process shadow(
        {kShadowServer, "/bind-address:127.0.0.1", "/port:" + std::to_string(port), "-auth", "/sec:tls"},
        {{"DISPLAY", x.display()},
         {"HOME", scratch.path() + "/server"},
         {"XDG_CONFIG_HOME", scratch.path() + "/server/.config"}},
        scratch.path() + "/shadow.log");
    ASSERT_TRUE(wait_until([&] { return tcp_socket("listening", "src", port, scratch.path()); }, 20s))
        << read_text(scratch.path() + "/shadow.log");

    // One RDP profile in the data folder, made from the fixture.
    std::ifstream fixture(VELMORA_FIXTURES "/profile_one_folder.json");
    Json profiles = Json::parse(fixture);
    Json& profile = profiles.at(0);
    profile["id"] = "package-1";
    profile["name"] = "Paket";
    profile["host"] = "127.0.0.1";
    profile["rdpTcpPort"] = port;
    profile["certificateMode"] = "ignore";
    profile["width"] = 800;
    profile["height"] = 600;
    profile["sharedFolders"] = Json::array();
    profile["udpPreferred"] = false;
    const fs::path data = fs::path(home) / "Library/Application Support/Velmora";
    fs::create_directories(data);
    std::ofstream(data / "profiles.json") << profiles.dump(2);

    const std::string program = root() + "/usr/bin/velmora";
    std::map<std::string, std::string> env{{"DISPLAY", x.display()},
                                           {"WAYLAND_DISPLAY", ""},
                                           {"GDK_BACKEND", "x11"},
                                           {"NO_AT_BRIDGE", "1"},
                                           {"VELMORA_RDP_EXECUTABLE", ""},
                                           {"XDG_DATA_HOME", home + "/.local/share"},
                                           {"XDG_CONFIG_HOME", home + "/.config"},
                                           {"XDG_CACHE_HOME", home + "/.cache"},
                                           {"XDG_DATA_DIRS", root() + "/usr/share:/usr/share"},
                                           {"PATH", root() + "/usr/bin:/usr/bin:/bin"}};
    for (const auto& [key, value] : (*keyring)->environment()) env[key] = value;

    Process app({program}, env, scratch.path() + "/app.log");
    std::optional<XWindow> main;
    ASSERT_TRUE(wait_until(
        [&] { return (main = find_window_by_role(x.display(), "main", scratch.path())).has_value(); }, 30s,
        100ms))
        << app.log();
    EXPECT_EQ(main->title, "VelmoraRDP");
    EXPECT_EQ(main->width, 1120);
    EXPECT_EQ(main->height, 760);

    // As a browser or `xdg-open` would: the scheme's handler is the staged entry, whose Exec runs the staged
    // program from PATH with the link; that second launch hands it over and ends.
    auto chosen = run_program({"gio", "mime", "x-scheme-handler/velmora", "com.quarnel.velmora.desktop"}, env,
                              scratch.path());
    ASSERT_EQ(chosen.status, 0) << chosen.output;
    auto opened = run_program({"gio", "open", "velmora://connect?id=package-1"}, env, scratch.path(), 20s);
    ASSERT_EQ(opened.status, 0) << opened.output;

    // The link reached the running program, and the second launch has ended.
    EXPECT_TRUE(wait_until([&] { return processes_of(program) == std::vector<pid_t>{app.pid()}; }, 15s));
    pid_t client = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& child : children_of(app.pid())) {
                std::error_code ec;
                if (fs::read_symlink("/proc/" + std::to_string(child.pid) + "/exe", ec) == kDebianClient)
                    client = child.pid;
            }
            return client != 0;
        },
        30s, 100ms))
        << app.log();
    EXPECT_TRUE(wait_until([&] { return tcp_socket("established", "dst", port, scratch.path()); }, 30s))
        << "no RDP connection to the shadow server";
    // Once the session is open the page gets the main window out of the way.
    EXPECT_TRUE(wait_until(
        [&] {
            auto now = window_info(x.display(), main->id, scratch.path());
            return now && (!now->viewable || now->wm_state == "Iconic");
        },
        15s))
        << app.log();
    EXPECT_TRUE(app.running());

    if (client > 0) kill(client, SIGKILL);
    EXPECT_TRUE(
        wait_until([&] { return client == 0 || !fs::exists("/proc/" + std::to_string(client)); }, 15s));
    request_close(x.display(), main->id);
    app.signal(SIGTERM);
    app.wait_exit(10s);
}

}  // namespace
}  // namespace velmora::tests::e2e
