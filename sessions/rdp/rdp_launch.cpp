/*
 * Starts an external FreeRDP client for an RDP profile in two phases. begin_connect validates the
 * profile, registers it in the session registry (or raises the running session's window), finds
 * the executable and queues the password read on the keychain thread; finish_connect runs
 * launch_rdp and drops the registration when it fails. launch_rdp writes the arguments to the
 * client's stdin, pumps its stderr into the session log, rejects a client that fails within the
 * early-exit wait, then records the pid and hands the child to a detached waiter thread. The
 * shared ClientStarts state lets stop_client_starts refuse new clients and wait for those still
 * receiving their input.
 */
#include "sessions/rdp/rdp_launch.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/keychain/keychain_thread.hpp"
#include "platform/shell/shell.hpp"
#include "profiles/error_text.hpp"
#include "profiles/text_rules.hpp"
#include "profiles/validation.hpp"
#include "sessions/rdp/freerdp_arguments.hpp"
#include "sessions/rdp/session_bundle.hpp"
#include "sessions/session_registry.hpp"

namespace velmora::sessions::rdp {

namespace fs = std::filesystem;
using platform::host::SpawnOptions;
using platform::host::Stdio;
using profiles::ConnectionProtocol;

namespace {

// A pause that a signal does not cut short.
void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The client's input: each argument followed by a line feed. It holds the passwords in clear: wiped once
// written, and on every other way out of the launch.
class ArgumentLines {
public:
    ArgumentLines() = default;
    // Copies are deleted so the secret text exists in one place that the destructor wipes.
    ArgumentLines(const ArgumentLines&) = delete;
    ArgumentLines& operator=(const ArgumentLines&) = delete;
    ~ArgumentLines() { wipe(); }

    // Any earlier text is wiped first; reserving the exact size means appending never reallocates
    // and leaves no unwiped copy behind. Example: {"a", "bc"} reserves 5 and gives "a\nbc\n".
    void assign(std::vector<std::string> args) {
        wipe();
        std::size_t size = 0;
        for (const auto& a : args) size += a.size() + 1;
        text_.reserve(size);
        for (auto& a : args) {
            text_ += a;
            text_ += '\n';
            // Each source argument is wiped right after its copy, since `args` is this function's
            // own vector.
            wipe_secret(a);
        }
    }
    void wipe() {
        wipe_secret(text_);
        text_.clear();
    }
    std::string_view text() const { return text_; }

private:
    std::string text_;
};

std::vector<std::pair<std::string, std::string>> backend_environment(RdpBackend backend) {
    switch (backend) {
        // The SDL-based clients get an OpenGL renderer; xfreerdp is pointed at display :0, where
        // XQuartz runs; MacFreeRDP needs nothing.
        case RdpBackend::Other: return {{"SDL_RENDER_DRIVER", "opengl"}};
        case RdpBackend::XFreeRdp: return {{"DISPLAY", ":0"}};
        case RdpBackend::MacFreeRdp: return {};
    }
    // Reached only for a value outside the enumerators.
    return {};
}

// Used for the `open` helper calls, whose output nobody reads.
SpawnOptions quiet(const fs::path& program, std::vector<std::string> arguments) {
    return SpawnOptions{.program = program,
                        .arguments = std::move(arguments),
                        .extra_environment = {},
                        .input = Stdio::Null,
                        .output = Stdio::Null,
                        .error = Stdio::Null};
}

// The clients between their start and the end of their input, and whether the process still starts any.
// Never destroyed: launch threads use it while the process exits.
struct ClientStarts {
    std::mutex mutex;
    std::condition_variable handed_over;
    // The number of admitted ClientStart objects alive; stop_client_starts waits for it to reach
    // zero.
    int starting = 0;
    // Once true it stays true, and no ClientStart is admitted afterwards.
    bool stopped = false;
};

ClientStarts& client_starts() {
    static ClientStarts* const starts = new ClientStarts;
    return *starts;
}

// Held from a client's start until its input is closed.
class ClientStart {
public:
    ClientStart() {
        std::lock_guard lock(client_starts().mutex);
        // Admission and counting happen under one lock, so no start slips in after
        // stop_client_starts set the flag.
        admitted_ = !client_starts().stopped;
        if (admitted_) ++client_starts().starting;
    }
    ClientStart(const ClientStart&) = delete;
    ClientStart& operator=(const ClientStart&) = delete;
    ~ClientStart() {
        // Only an admitted start was counted, so only it decrements.
        if (!admitted_) return;
        {
            std::lock_guard lock(client_starts().mutex);
            --client_starts().starting;
        }
        // Notified after the lock is released; stop_client_starts rechecks `starting` under its
        // own lock.
        client_starts().handed_over.notify_all();
    }
    bool admitted() const { return admitted_; }

private:
    bool admitted_ = false;
};

std::string_view embedded_only_key(ConnectionProtocol protocol) {
    switch (protocol) {
        case ConnectionProtocol::Vnc: return "err.vncEmbeddedOnly";
        case ConnectionProtocol::Ssh: return "err.sshEmbeddedOnly";
        case ConnectionProtocol::Sftp: return "err.sftpEmbeddedOnly";
        case ConnectionProtocol::Mosh: return "err.moshEmbeddedOnly";
        case ConnectionProtocol::S3:
        case ConnectionProtocol::Swift: return "err.objectEmbeddedOnly";
        // RDP has no key; begin_connect calls this only for other protocols.
        case ConnectionProtocol::Rdp: return {};
    }
    return {};
}

}  // namespace

RdpHost rdp_host() {
    const auto& paths = platform::host::host_paths();
    return RdpHost{.paths = paths, .search = freerdp_search(paths)};
}

// Scans the newest line first and stops at the first line containing [ERROR]: the text after its
// last "] - " is trimmed and returned, as in "[x] [ERROR] - bad arg" giving "bad arg". An empty
// detail ends the scan and falls back to the exit status.
std::string early_exit_report(RecentOutput& recent, const platform::host::ExitStatus& status) {
    {
        // The output pump thread appends to `lines`, so reading needs its mutex.
        std::lock_guard lock(recent.mutex);
        for (auto it = recent.lines.rbegin(); it != recent.lines.rend(); ++it) {
            if (it->find("[ERROR]") == std::string::npos) continue;
            const std::size_t marker = it->rfind("] - ");
            std::string detail(profiles::trim(marker == std::string::npos ? std::string_view(*it)
                                                                            : std::string_view(*it).substr(marker + 4)));
            if (!detail.empty()) return profiles::keyed_error_text("err.freerdpExited", std::move(detail));
            break;
        }
    }
    return profiles::keyed_error_text("err.freerdpExitedUnexpectedly", exit_status_text(status));
}

PendingPasswords request_rdp_passwords(const profiles::RemoteProfile& profile) {
    return platform::keychain::queue_on_keychain_thread(
        [profile = std::make_shared<const profiles::RemoteProfile>(profile)] {
            return read_rdp_passwords(*profile);
        });
}

tl::expected<void, std::string> launch_rdp(platform::shell::Shell& app,
                                           const profiles::RemoteProfile& profile, const fs::path& executable,
                                           const RdpHost& host, PendingPasswords passwords) {
    // The kind comes from the found executable's name, not from the bundle path run later.
    const RdpBackend backend = backend_kind(executable);
    if (backend == RdpBackend::XFreeRdp) {
        // XQuartz is started and given a fixed time before the client that needs its display.
        if (auto started = platform::host::spawn_unwaited(quiet(host.paths.open, {"-a", "XQuartz"})); !started) {
            return tl::unexpected(profiles::keyed_error_io("err.xquartz", started.error()));
        }
        pause_ms(kXquartzWaitMs);
    }

    // Asked for when the connect was handled; a prompt may hold them as long as the person takes.
    ArgumentLines input;
    {
        // Blocks until the keychain read ends; the block scope ends the life of `read` before the
        // client starts.
        auto read = passwords.get();
        if (!read) return tl::unexpected(std::move(read.error()));
        input.assign(freerdp_arguments(profile, backend, *read));
    }

    // The program run is the path prepare_session_bundle returns, not `executable` itself.
    const fs::path program = prepare_session_bundle(profile, executable);
    tl::expected<platform::host::Child, std::error_code> child;
    {
        // Held across the spawn and the write, so stop_client_starts waits until the passwords
        // have left this process.
        const ClientStart start;
        if (!start.admitted()) {
            return tl::unexpected(profiles::keyed_error_io(
                "err.freerdpStart", std::make_error_code(std::errc::operation_canceled)));
        }
        // The arguments travel only on stdin; stderr is piped for the session log and stdout is
        // discarded.
        child = platform::host::spawn_child(SpawnOptions{.program = program,
                                                         .arguments = {"/args-from:stdin"},
                                                         .extra_environment = backend_environment(backend),
                                                         .input = Stdio::Pipe,
                                                         .output = Stdio::Null,
                                                         .error = Stdio::Pipe});
        if (!child) return tl::unexpected(profiles::keyed_error_io("err.freerdpStart", child.error()));
        if (!child->input) return tl::unexpected(std::string("FreeRDP-Eingabe konnte nicht geöffnet werden"));
        // A failed write leaves the client running without its full arguments, and `input` is
        // wiped by its destructor on return.
        if (auto written = platform::host::write_all(child->input.get(), input.text()); !written) {
            // Left to itself, not stopped and not waited for here; only its exit status is collected.
            platform::host::reap_in_background(child->pid);
            return tl::unexpected(profiles::keyed_error_io("err.freerdpInput", written.error()));
        }
        input.wipe();
        // Closing stdin marks the end of the argument lines for the client.
        child->input.reset();
    }

    auto recent = std::make_shared<RecentOutput>();
    // Without an error pipe no pump runs, `recent` stays empty and an early exit reports only its
    // status.
    if (child->error) {
        std::thread(rdp_output_pump, session_log_path(profile.id), recent, std::move(child->error), host.paths.date)
            .detach();
    }

    pause_ms(host.early_exit_wait_ms);

    // Only a client that has already ended with a failure is rejected; one still running, or one
    // that ended successfully, is registered.
    if (auto ended = platform::host::peek_child(child->pid); ended && *ended && !(*ended)->success()) {
        // The status is known; reaping leaves no zombie behind.
        (void)platform::host::wait_child(child->pid);
        return tl::unexpected(early_exit_report(*recent, **ended));
    }

    // The pid is recorded before the waiter starts, so the waiter finds the registration it
    // removes.
    sessions_set_pid(sessions_state(app), profile.id, static_cast<std::uint32_t>(child->pid));
    std::thread(rdp_session_waiter, std::ref(app), profile.id, child->pid, host.paths.date).detach();
    return {};
}

void stop_client_starts(std::chrono::milliseconds limit) {
    ClientStarts& starts = client_starts();
    std::unique_lock lock(starts.mutex);
    starts.stopped = true;
    // Returns after `limit` even when starts are still in progress; the flag stays set, so later
    // launches fail with operation_canceled.
    starts.handed_over.wait_for(lock, limit, [&] { return starts.starting == 0; });
}

tl::expected<std::optional<PendingLaunch>, std::string> begin_connect(platform::shell::Shell& app,
                                                                      profiles::RemoteProfile profile,
                                                                      const RdpHost& host) {
    if (auto valid = profiles::validate_profile(profile); !valid) return tl::unexpected(valid.error());
    if (profile.protocol != ConnectionProtocol::Rdp) {
        return tl::unexpected(std::string(embedded_only_key(profile.protocol)));
    }

    Sessions& sessions = sessions_state(app);
    // Insertion comes before the search, so a second connect while one is pending or running
    // starts nothing; it asks `open -b` to raise the session's bundle and ignores whether that
    // worked.
    if (sessions_try_insert(sessions, profile.id) == InsertOutcome::Present) {
        const std::string bundle_id = std::string(kSessionBundlePrefix) + session_bundle_suffix(profile.id);
        (void)platform::host::spawn_unwaited(quiet(host.paths.open, {"-b", bundle_id}));
        return std::nullopt;
    }
    // Only file-status queries: quick enough for the main thread, and a connect that cannot start a client
    // never has the keychain ask the person for its passwords.
    auto executable = find_freerdp_executable(host.search);
    if (!executable) {
        // The registration is dropped so a later connect can try again.
        sessions_remove(sessions, profile.id);
        return tl::unexpected(std::move(executable.error()));
    }
    PendingPasswords passwords = request_rdp_passwords(profile);
    // The registration stays in place until finish_connect, which removes it if the launch fails.
    return PendingLaunch{.profile = std::move(profile),
                         .executable = std::move(*executable),
                         .passwords = std::move(passwords)};
}

tl::expected<void, std::string> finish_connect(platform::shell::Shell& app, PendingLaunch launch,
                                               const RdpHost& host) {
    auto launched = launch_rdp(app, launch.profile, launch.executable, host, std::move(launch.passwords));
    // A successful launch keeps the registration; the waiter thread removes it when the client
    // ends.
    if (!launched) sessions_remove(sessions_state(app), launch.profile.id);
    return launched;
}

tl::expected<void, std::string> connect_profile(platform::shell::Shell& app,
                                                const profiles::RemoteProfile& profile, const RdpHost& host) {
    auto begun = begin_connect(app, profile, host);
    if (!begun) return tl::unexpected(std::move(begun.error()));
    // An empty optional means the session was already registered, which counts as success.
    if (!*begun) return {};
    return finish_connect(app, std::move(**begun), host);
}

}  // namespace velmora::sessions::rdp
