#include "sessions/rdp/rdp_launch.hpp"

#include <string.h>

#include <chrono>
#include <memory>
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

// The passwords in the list must not outlive their write.
void wipe(std::vector<std::string>& args) {
    for (auto& a : args) explicit_bzero(a.data(), a.size());
    args.clear();
}

std::vector<std::pair<std::string, std::string>> backend_environment(RdpBackend backend) {
    switch (backend) {
        case RdpBackend::Other: return {{"SDL_RENDER_DRIVER", "opengl"}};
        case RdpBackend::XFreeRdp: return {{"DISPLAY", ":0"}};
        case RdpBackend::MacFreeRdp: return {};
    }
    return {};
}

SpawnOptions quiet(const fs::path& program, std::vector<std::string> arguments) {
    return SpawnOptions{.program = program,
                        .arguments = std::move(arguments),
                        .extra_environment = {},
                        .input = Stdio::Null,
                        .output = Stdio::Null,
                        .error = Stdio::Null};
}

std::string_view embedded_only_key(ConnectionProtocol protocol) {
    switch (protocol) {
        case ConnectionProtocol::Vnc: return "err.vncEmbeddedOnly";
        case ConnectionProtocol::Ssh: return "err.sshEmbeddedOnly";
        case ConnectionProtocol::Sftp: return "err.sftpEmbeddedOnly";
        case ConnectionProtocol::Mosh: return "err.moshEmbeddedOnly";
        case ConnectionProtocol::S3:
        case ConnectionProtocol::Swift: return "err.objectEmbeddedOnly";
        case ConnectionProtocol::Rdp: return {};
    }
    return {};
}

}  // namespace

RdpHost rdp_host() {
    const auto& paths = platform::host::host_paths();
    return RdpHost{.paths = paths, .search = freerdp_search(paths)};
}

std::string early_exit_report(RecentOutput& recent, const platform::host::ExitStatus& status) {
    {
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

tl::expected<void, std::string> launch_rdp(platform::shell::Shell& app, const profiles::RemoteProfile& profile,
                                           const RdpHost& host) {
    auto executable = find_freerdp_executable(host.search);
    if (!executable) return tl::unexpected(executable.error());

    const RdpBackend backend = backend_kind(*executable);
    if (backend == RdpBackend::XFreeRdp) {
        if (auto started = platform::host::spawn_unwaited(quiet(host.paths.open, {"-a", "XQuartz"})); !started) {
            return tl::unexpected(profiles::keyed_error_io("err.xquartz", started.error()));
        }
        pause_ms(kXquartzWaitMs);
    }

    // The passwords come from the keychain in their turn, after the keychain calls asked for before this
    // launch (a password saved just before the connect is the one read); this thread waits for them.
    auto args = platform::keychain::run_on_keychain_thread(
        [&profile, backend] { return freerdp_arguments(profile, backend); });
    if (!args) return tl::unexpected(args.error());

    const fs::path program = prepare_session_bundle(profile, *executable);
    auto child = platform::host::spawn_child(SpawnOptions{.program = program,
                                                          .arguments = {"/args-from:stdin"},
                                                          .extra_environment = backend_environment(backend),
                                                          .input = Stdio::Pipe,
                                                          .output = Stdio::Null,
                                                          .error = Stdio::Pipe});
    if (!child) {
        wipe(*args);
        return tl::unexpected(profiles::keyed_error_io("err.freerdpStart", child.error()));
    }
    if (!child->input) {
        wipe(*args);
        return tl::unexpected(std::string("FreeRDP-Eingabe konnte nicht geöffnet werden"));
    }
    for (auto& arg : *args) {
        arg += '\n';
        if (auto written = platform::host::write_all(child->input.get(), arg); !written) {
            wipe(*args);
            // Left to itself, not stopped and not waited for here; only its exit status is collected.
            platform::host::reap_in_background(child->pid);
            return tl::unexpected(profiles::keyed_error_io("err.freerdpInput", written.error()));
        }
    }
    wipe(*args);
    child->input.reset();

    auto recent = std::make_shared<RecentOutput>();
    if (child->error) {
        std::thread(rdp_output_pump, session_log_path(profile.id), recent, std::move(child->error), host.paths.date)
            .detach();
    }

    pause_ms(host.early_exit_wait_ms);

    if (auto ended = platform::host::peek_child(child->pid); ended && *ended && !(*ended)->success()) {
        // The status is known; reaping leaves no zombie behind.
        (void)platform::host::wait_child(child->pid);
        return tl::unexpected(early_exit_report(*recent, **ended));
    }

    sessions_set_pid(sessions_state(app), profile.id, static_cast<std::uint32_t>(child->pid));
    std::thread(rdp_session_waiter, std::ref(app), profile.id, child->pid, host.paths.date).detach();
    return {};
}

tl::expected<void, std::string> connect_profile(platform::shell::Shell& app, const profiles::RemoteProfile& profile,
                                                const RdpHost& host) {
    if (auto valid = profiles::validate_profile(profile); !valid) return tl::unexpected(valid.error());
    if (profile.protocol != ConnectionProtocol::Rdp) {
        return tl::unexpected(std::string(embedded_only_key(profile.protocol)));
    }

    Sessions& sessions = sessions_state(app);
    if (sessions_try_insert(sessions, profile.id) == InsertOutcome::Present) {
        const std::string bundle_id = std::string(kSessionBundlePrefix) + session_bundle_suffix(profile.id);
        (void)platform::host::spawn_unwaited(quiet(host.paths.open, {"-b", bundle_id}));
        return {};
    }
    auto launched = launch_rdp(app, profile, host);
    if (!launched) sessions_remove(sessions, profile.id);
    return launched;
}

}  // namespace velmora::sessions::rdp
