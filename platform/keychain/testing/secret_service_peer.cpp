/*
 * Sets up throwaway D-Bus and X surroundings for keychain tests by spawning real helper processes
 * in a temporary home and talking to them. SecretServicePeer::start writes a bus configuration
 * and, with a display, a prompter service file. It then spawns dbus-daemon and reads its address
 * from a pipe, and for Kind::Keyring spawns gnome-keyring-daemon and polls over a private
 * connection until ReadAlias answers. The peer's home_, bus_address_, process ids and paused_ flag
 * are shared by restart, pause, kill and the destructor, and the bus must be up first because the
 * keyring's environment carries bus_address_. PromptScreen runs Xvfb on a free display and drives
 * the prompter with xdotool, and ProcessKeychainEnvironment applies one of these setups to the
 * whole test process, releasing the shared session connection in TearDown before the peer's bus is
 * stopped.
 */
#include "platform/keychain/testing/secret_service_peer.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

// Walked by environment_with, so after apply_to_this_process has called setenv, later spawns
// inherit the peer's HOME and bus address too.
extern char** environ;

namespace velmora::platform::keychain::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// One bound covers the whole start (bus plus keyring share one deadline), each keyring restart,
// and the wait for the Xvfb socket.
constexpr auto kStartBound = std::chrono::seconds(15);

std::string make_temp_home(const char* tag) {
    std::string pattern = (fs::temp_directory_path() / (std::string("velmora-") + tag + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place in the string's buffer, e.g. tag "keyring" gives
    // "velmora-keyring-" plus six random characters under the temp folder; an empty result means
    // no home, which start reports as an error.
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

// This process's environment with `set` in place and DISPLAY only when `display` names one.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set,
                                          const std::string& display = {}) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // rfind(prefix, 0) == 0 is a prefix test: with set {{"HOME", …}}, "HOME=/root" is dropped
        // but "HOMEPATH=x" is kept because the '=' must follow the key.
        for (const auto& [key, value] : set) replaced = replaced || entry.rfind(key + "=", 0) == 0;
        // Every inherited DISPLAY entry is dropped, so the child has a display only when `display`
        // names one.
        if (!replaced && entry.rfind("DISPLAY=", 0) != 0) out.push_back(entry);
    }
    // Appended after the filtering, so each key of `set` ends up with the value given here and not
    // the inherited one.
    for (const auto& [key, value] : set) out.push_back(key + "=" + value);
    if (!display.empty()) out.push_back("DISPLAY=" + display);
    return out;
}

// Starts `argv` with `env`; its standard input, output and error go to the given descriptors (-1 keeps
// the test's own).
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, int out,
            int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 actions run in the child; dup2 clears close-on-exec on the target, so the O_CLOEXEC
    // pipe ends reach the program only as descriptors 0, 1 and 2.
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
    std::vector<char*> args, envp;
    // posix_spawnp takes non-const char pointers but does not change them; the strings of `argv`
    // and `env` must outlive the call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH for args[0] and returns an error number rather than setting
    // errno; any failure is reported as -1.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Reads one line from `fd` within the bound.
std::string read_line(int fd, Clock::time_point deadline) {
    std::string line;
    // Reads one byte at a time so nothing after the newline is taken from the pipe; a poll timeout
    // or EINTR just loops until the deadline.
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The poll timeout is the time left, but at least 1 ms, so a deadline less than a
        // millisecond away does not turn into a zero-timeout spin.
        if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) continue;
        char c;
        // EOF (the daemon exited and its write end closed) or a read error ends the wait early; a
        // partial line is then discarded and the result is empty.
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return {};
}

void stop_process(pid_t pid) {
    // Guards against kill(-1) or kill(0), which would signal every permitted process or the whole
    // process group.
    if (pid <= 0) return;
    // SIGCONT first, so a process stopped by pause_keyring can act on SIGTERM; it then gets 5 s,
    // polled every 10 ms, before SIGKILL and a blocking reap.
    kill(pid, SIGCONT);
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A private connection to the peer's bus, so that the process's shared bus connection is not made here.
GDBusConnection* connect_to(const std::string& address, GError** error) {
    // The message-bus flag makes GIO send Hello, so the connection gets a unique name as any bus
    // client does; the caller must close and unref it.
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
}

// True once the keyring owns the Secret Service name and (with `with_default`) its default collection
// exists. Asked over a private connection, so that the process's shared bus connection is not made here.
bool keyring_ready(const std::string& address, Clock::time_point deadline, bool with_default) {
    GError* error = nullptr;
    // A failed connection is not retried: the function returns false at once, without waiting for
    // the deadline.
    GDBusConnection* bus = connect_to(address, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    bool ready = false;
    // Each try may block up to 1 s, so the last one can end up to that long past the deadline;
    // errors such as the name not yet being owned are cleared and tried again after 50 ms.
    while (!ready && Clock::now() < deadline) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
            "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
        if (reply) {
            const gchar* path = nullptr;
            // "&o" borrows the path from the reply, so it is compared before the reply is
            // unreffed.
            g_variant_get(reply, "(&o)", &path);
            // ReadAlias answers "/" while no default alias exists, so with_default needs a real
            // collection path, while without it any answer counts.
            ready = !with_default || std::string_view(path) != "/";
            g_variant_unref(reply);
        }
        g_clear_error(&error);
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return ready;
}

}  // namespace

tl::expected<std::unique_ptr<SecretServicePeer>, std::string> SecretServicePeer::start(
    Kind kind, const std::string& prompter_display) {
    // Plain new because the constructor is private; any early return below destroys the peer,
    // whose destructor removes the home and stops any process already started.
    std::unique_ptr<SecretServicePeer> peer(new SecretServicePeer);
    peer->home_ = make_temp_home("keyring");
    if (peer->home_.empty()) return tl::unexpected(std::string("no temporary home"));
    const fs::path home = peer->home_;
    // The folder exists even when empty, so the bus configuration's servicedir always names a real
    // folder.
    fs::create_directories(home / "services");  // nothing but the prompter is started on demand
    if (!prompter_display.empty()) {
        // This file lets the bus start the prompter by name; the bus is spawned below with DISPLAY
        // set to prompter_display, so the prompter it starts can use that display.
        std::ofstream service(home / "services" / "org.gnome.keyring.SystemPrompter.service");
        service << "[D-BUS Service]\nName=org.gnome.keyring.SystemPrompter\nExec=/usr/libexec/gcr-prompter\n";
    }
    {
        std::ofstream conf(home / "bus.conf");
        // The bus listens on a socket in the temporary home and allows any name to be owned and
        // any message to be sent.
        conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             << "<busconfig><type>session</type><listen>unix:dir=" << home.string() << "</listen>"
             << "<auth>EXTERNAL</auth><servicedir>" << (home / "services").string() << "</servicedir>"
             << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
             << "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }
    const auto deadline = Clock::now() + kStartBound;
    // dbus-daemon's stderr goes here; if open fails it is -1, and spawn then leaves the test's own
    // stderr in place.
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int address_pipe[2];
    if (pipe2(address_pipe, O_CLOEXEC) != 0) return tl::unexpected(std::string("pipe failed"));
    // --nofork keeps bus_pid_ the daemon's own id, and --print-address=1 writes the address to
    // descriptor 1, the pipe's write end.
    peer->bus_pid_ = spawn(
        {"dbus-daemon", "--config-file=" + (home / "bus.conf").string(), "--nofork", "--print-address=1"},
        environment_with({{"HOME", peer->home_}, {"LANG", "C.UTF-8"}, {"LANGUAGE", "C"}}, prompter_display),
        -1, address_pipe[1], quiet);
    // The parent's copy of the write end is closed so that a daemon that dies yields EOF and
    // read_line returns early instead of waiting the full bound.
    close(address_pipe[1]);
    if (peer->bus_pid_ > 0) peer->bus_address_ = read_line(address_pipe[0], deadline);
    close(address_pipe[0]);
    if (peer->bus_address_.empty()) {
        close(quiet);
        return tl::unexpected(std::string("the session bus did not start"));
    }
    close(quiet);
    // BusOnly stops here, leaving a bus with nothing on it; Keyring starts the keyring under the
    // same deadline, so both together stay within kStartBound.
    if (kind == Kind::Keyring) {
        if (auto started = peer->start_keyring(true, deadline); !started)
            return tl::unexpected(started.error());
    }
    return peer;
}

tl::expected<void, std::string> SecretServicePeer::start_keyring(
    bool unlock, std::chrono::steady_clock::time_point deadline, bool with_default) {
    const fs::path home = home_;
    int password_pipe[2];
    // With --unlock the daemon takes the password from its standard input; closing the write end
    // after writing marks its end.
    if (pipe2(password_pipe, O_CLOEXEC) != 0) return tl::unexpected(std::string("pipe failed"));
    // Appended to, so the log keeps the output of earlier starts across restarts; a failed open
    // (-1) leaves the test's own output in place.
    const int log = open((home / "keyring.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::vector<std::string> argv = {"gnome-keyring-daemon", "--foreground", "--components=secrets"};
    if (unlock) argv.push_back("--unlock");
    keyring_pid_ = spawn(argv, environment_with(environment()), password_pipe[0], log, log);
    close(password_pipe[0]);
    // Without unlock nothing is written: a zero-byte write returns 0, which equals the size, so
    // `written` is still true.
    const std::string password = unlock ? kPassword : "";
    const bool written =
        write(password_pipe[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
    close(password_pipe[1]);
    if (log >= 0) close(log);
    // On failure keyring_pid_ stays set, so the destructor or a later restart still stops that
    // process.
    if (keyring_pid_ <= 0 || !written || !keyring_ready(bus_address_, deadline, with_default))
        return tl::unexpected(std::string("gnome-keyring did not come up; see ") +
                              (home / "keyring.log").string());
    return {};
}

// with_default is unlock || !forget_collections: restart_locked (false, false) waits for a default
// collection; restart_without_collections (false, true) does not, since ReadAlias would answer "/"
// until the deadline; restart_with_new_login_collection (true, true) does. Resuming first also
// clears paused_, so it does not carry over to the next process.
tl::expected<void, std::string> SecretServicePeer::restart_keyring(bool unlock, bool forget_collections) {
    resume_keyring();
    stop_process(keyring_pid_);
    keyring_pid_ = -1;
    if (forget_collections) {
        std::error_code ignored;
        // Errors are ignored, so a keyrings folder that does not exist yet is fine.
        fs::remove_all(fs::path(home_) / ".local" / "share" / "keyrings", ignored);
    }
    // Unlocking with a password creates the login collection if there is none.
    return start_keyring(unlock, Clock::now() + kStartBound, unlock || !forget_collections);
}

tl::expected<void, std::string> SecretServicePeer::restart_without_collections() {
    return restart_keyring(false, true);
}

tl::expected<void, std::string> SecretServicePeer::restart_with_new_login_collection() {
    return restart_keyring(true, true);
}

tl::expected<void, std::string> SecretServicePeer::lock_default_collection() {
    GError* error = nullptr;
    GDBusConnection* bus = connect_to(bus_address_, &error);
    if (!bus) {
        std::string message = error->message;
        g_error_free(error);
        return tl::unexpected(message);
    }
    std::string failure;
    // The Lock call is made only when ReadAlias succeeded, so `error` holds the failure of at most
    // one of the two calls.
    GVariant* alias = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.Secret.Service", "ReadAlias",
                                                  g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
    if (alias) {
        const gchar* path = nullptr;
        g_variant_get(alias, "(&o)", &path);
        // "^ao" builds an object-path array from this null-terminated list; the path is borrowed
        // from `alias`, which is therefore unreffed only after Lock.
        const gchar* paths[] = {path, nullptr};
        GVariant* locked = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
            "Lock", g_variant_new("(^ao)", paths), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
            5000, nullptr, &error);
        // The reply, including any prompt path it names, is discarded.
        if (locked) g_variant_unref(locked);
        g_variant_unref(alias);
    }
    if (error) {
        failure = error->message;
        g_error_free(error);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!failure.empty()) return tl::unexpected(failure);
    return {};
}

SecretServicePeer::~SecretServicePeer() {
    // Keyring first, then bus; the home is removed only after both have been reaped, so neither is
    // still writing into it.
    stop_process(keyring_pid_);
    stop_process(bus_pid_);
    std::error_code ignored;
    if (!home_.empty()) fs::remove_all(home_, ignored);
}

std::vector<std::pair<std::string, std::string>> SecretServicePeer::environment() const {
    // XDG_RUNTIME_DIR also points at the temporary home, so nothing started with this environment
    // uses the runner's runtime folder.
    return {{"HOME", home_}, {"XDG_RUNTIME_DIR", home_}, {"DBUS_SESSION_BUS_ADDRESS", bus_address_}};
}

void SecretServicePeer::apply_to_this_process() const {
    for (const auto& [key, value] : environment()) setenv(key.c_str(), value.c_str(), 1);
    // DISPLAY is removed, so this process cannot reach an X display; only the bus carries the
    // prompter's.
    unsetenv("DISPLAY");
}

void SecretServicePeer::kill_keyring() {
    if (keyring_pid_ <= 0) return;
    kill(keyring_pid_, SIGKILL);
    // A blocking reap; SIGKILL also ends a stopped process, so paused_ is reset, and the -1 makes
    // later stop, pause and resume calls do nothing.
    waitpid(keyring_pid_, nullptr, 0);
    keyring_pid_ = -1;
    paused_ = false;
}

void SecretServicePeer::pause_keyring() {
    // paused_ is set only when the signal was delivered, and resume acts only when it is set, so
    // SIGCONT never goes to a process this peer did not stop.
    if (keyring_pid_ > 0 && kill(keyring_pid_, SIGSTOP) == 0) paused_ = true;
}

void SecretServicePeer::resume_keyring() {
    if (paused_ && kill(keyring_pid_, SIGCONT) == 0) paused_ = false;
}

tl::expected<std::unique_ptr<PromptScreen>, std::string> PromptScreen::start() {
    std::unique_ptr<PromptScreen> screen(new PromptScreen);
    // A display number of its own, picked at random so that parallel tests do not meet.
    std::srand(static_cast<unsigned>(getpid() ^ time(nullptr)));
    for (int attempt = 0; attempt < 50 && screen->display_.empty(); ++attempt) {
        // Displays 100 to 899: e.g. rand() % 800 == 37 gives ":137", skipped if
        // /tmp/.X11-unix/X137 or /tmp/.X137-lock already exists; there are at most 50 tries.
        const int n = 100 + std::rand() % 800;
        if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
            fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            continue;
        screen->display_ = ":" + std::to_string(n);
    }
    if (screen->display_.empty()) return tl::unexpected(std::string("no free X display"));
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // -nolisten tcp keeps the server on its local socket, whose appearance is the readiness check
    // below, polled every 20 ms.
    screen->xvfb_pid_ = spawn({"Xvfb", screen->display_, "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                              environment_with({}), -1, quiet, quiet);
    close(quiet);
    const std::string socket = "/tmp/.X11-unix/X" + screen->display_.substr(1);
    const auto deadline = Clock::now() + kStartBound;
    while (!fs::exists(socket) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (screen->xvfb_pid_ <= 0 || !fs::exists(socket))
        return tl::unexpected("the X server " + screen->display_ + " did not start");
    return screen;
}

PromptScreen::~PromptScreen() {
    stop_process(xvfb_pid_);
}

std::string PromptScreen::xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Run with DISPLAY set to this screen; the parent closes its write end so that the read loop
    // sees EOF once xdotool exits, then reaps it.
    const pid_t pid = spawn(argv, environment_with({}, display_), -1, out[1], quiet);
    close(out[1]);
    close(quiet);
    std::string text;
    char buffer[256];
    for (ssize_t n; pid > 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(out[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return text;
}

bool PromptScreen::prompt_shown() const {
    // search prints one matching window id per line, so any output means at least one visible
    // prompter window.
    return !xdotool({"search", "--onlyvisible", "--class", "gcr-prompter"}).empty();
}

std::string PromptScreen::wait_for_prompt(std::chrono::milliseconds bound) const {
    const auto deadline = Clock::now() + bound;
    for (;;) {
        const std::string found = xdotool({"search", "--onlyvisible", "--class", "gcr-prompter"});
        // The first id is returned; the deadline is checked only after a search, so even a zero
        // bound searches once.
        if (!found.empty()) return found.substr(0, found.find('\n'));
        if (Clock::now() > deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void PromptScreen::answer(const std::string& window, const std::vector<std::string>& fields) const {
    // --sync waits until the window has the focus before any keys are sent.
    xdotool({"windowfocus", "--sync", window});
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // For fields {"a", "b"}: type a, Tab, type b, Return; with no fields only Return is
        // pressed. --delay 20 is milliseconds between keystrokes.
        if (i > 0) xdotool({"key", "Tab"});
        xdotool({"type", "--delay", "20", fields[i]});
    }
    xdotool({"key", "Return"});
}

void PromptScreen::dismiss(const std::string& window) const {
    xdotool({"windowfocus", "--sync", window});
    xdotool({"key", "Escape"});
}

NoBusEnvironment::NoBusEnvironment() : home_(make_temp_home("nobus")) {}

NoBusEnvironment::~NoBusEnvironment() {
    std::error_code ignored;
    if (!home_.empty()) fs::remove_all(home_, ignored);
}

void NoBusEnvironment::apply_to_this_process() const {
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home_.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
}

int secret_item_count(const std::string& service, const std::string& account, std::string* error_text) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    // The table has no destroy functions and only borrows the two strings, which outlive the
    // search.
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    // A keyring restarted since the last search is another peer on the bus: ask it afresh.
    secret_service_disconnect();
    // A null service means the default one on this process's session bus; SECRET_SEARCH_ALL
    // returns every match, not only the first.
    GList* items = secret_service_search_sync(
        nullptr, nullptr, attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL), nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        if (error_text) *error_text = error->message;
        g_error_free(error);
        return -1;
    }
    // No match gives a null list, whose length is 0, so the result is 0 and not -1.
    const int count = static_cast<int>(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return count;
}

ProcessKeychainEnvironment* ProcessKeychainEnvironment::install(Mode mode) {
    // GoogleTest takes ownership of registered environments; the returned pointer stays usable for
    // reading peer() and screen().
    auto* environment = new ProcessKeychainEnvironment(mode);
    ::testing::AddGlobalTestEnvironment(environment);
    return environment;
}

void ProcessKeychainEnvironment::SetUp() {
    // NoBus returns before any screen or peer exists, so peer() stays null.
    if (mode_ == Mode::NoBus) {
        no_bus_ = std::make_unique<NoBusEnvironment>();
        no_bus_->apply_to_this_process();
        return;
    }
    if (mode_ == Mode::KeyringWithPrompter) {
        // The screen starts before the peer so its display can be handed to the bus; ASSERT_TRUE
        // returns from SetUp on failure, leaving nothing applied.
        auto screen = PromptScreen::start();
        ASSERT_TRUE(screen) << screen.error();
        screen_ = std::move(*screen);
    }
    auto peer = SecretServicePeer::start(
        mode_ == Mode::BusOnly ? SecretServicePeer::Kind::BusOnly : SecretServicePeer::Kind::Keyring,
        screen_ ? screen_->display() : std::string());
    ASSERT_TRUE(peer) << peer.error();
    peer_ = std::move(*peer);
    peer_->apply_to_this_process();
}

void ProcessKeychainEnvironment::TearDown() {
    // The shared connection is released while the bus still runs; then the peer (keyring and bus)
    // stops before the X server.
    release_session_bus_of_this_process();
    peer_.reset();
    screen_.reset();
    no_bus_.reset();
}

void release_session_bus_of_this_process() {
    secret_service_disconnect();
    // Returns the shared connection, making one if this process has none; under NoBus that fails
    // and the null result is ignored.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
        // Without this, the shared connection's loss of the bus would exit the process; the unref
        // drops only the reference this call took.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    }
}

}  // namespace velmora::platform::keychain::testing
