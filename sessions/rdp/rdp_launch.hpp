// Connecting an RDP profile: the registry decides between a fresh launch of the FreeRDP client and
// bringing the running session to the front; the launch hands the client its arguments on standard
// input, starts the session log and reports a client that dies within the first 600 ms.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "platform/host/child_process.hpp"
#include "platform/host/host_paths.hpp"
#include "profiles/remote_profile.hpp"
#include "sessions/rdp/freerdp_arguments.hpp"
#include "sessions/rdp/freerdp_search.hpp"
#include "sessions/rdp/session_log.hpp"

namespace velmora::platform::shell {
class Shell;
}

namespace velmora::sessions::rdp {

inline constexpr int kEarlyExitWaitMs = 600;
inline constexpr int kXquartzWaitMs = 500;

// Where the launch finds its programs and how long it watches a fresh client; tests hand in their own.
struct RdpHost {
    platform::host::HostPaths paths;
    FreeRdpSearch search;
    // A client that ends unsuccessfully within this time is reported as not started.
    int early_exit_wait_ms = kEarlyExitWaitMs;
};

// This process's: the build's host table and the search from the running executable.
RdpHost rdp_host();

// The password reads of one launch, already handed to the keychain thread. Waiting for them may last as
// long as a person takes at a prompt; a result dropped unread is wiped on the keychain thread.
using PendingPasswords = std::future<tl::expected<RdpPasswords, std::string>>;

// Asks the keychain thread for the passwords the profile's argument list needs; they are read after every
// keychain call asked for before and before every one asked for after.
PendingPasswords request_rdp_passwords(const profiles::RemoteProfile& profile);

// A fresh launch: its profile id registered with 0, its FreeRDP executable found, its password reads asked
// for.
struct PendingLaunch {
    profiles::RemoteProfile profile;
    std::filesystem::path executable;
    PendingPasswords passwords;
};

// The connect's steps up to the launch's password reads, on the thread that handles the commands and in
// their order: validation, the kind, the registry, the executable search. A profile already registered
// is brought to the front and gives none; a failed search frees the id again and asks for no password.
// The passwords are asked for here, in the command's turn, so that a keychain command asked after the
// connect cannot change what the client gets.
tl::expected<std::optional<PendingLaunch>, std::string> begin_connect(platform::shell::Shell& app,
                                                                      profiles::RemoteProfile profile,
                                                                      const RdpHost& host);

// The rest of the launch of a begun connect; a failed launch removes the id from the registry again. It
// waits for the passwords and for the client's first moments, so it never runs on the main thread.
tl::expected<void, std::string> finish_connect(platform::shell::Shell& app, PendingLaunch launch,
                                               const RdpHost& host);

// The command's operation once its argument has been read: begin_connect, then finish_connect for a
// fresh launch. Replies success (JSON null) for a started or re-activated session. For a thread that may
// wait.
tl::expected<void, std::string> connect_profile(platform::shell::Shell& app, const profiles::RemoteProfile& profile,
                                                const RdpHost& host);

// Only for a validated RDP profile whose id is registered with 0, with its executable found and its
// passwords asked for. On success the client runs (or has ended with status 0) and belongs to the session
// waiter. A launch that fails before it needs the passwords (XQuartz would not start) drops them unread.
tl::expected<void, std::string> launch_rdp(platform::shell::Shell& app,
                                           const profiles::RemoteProfile& profile,
                                           const std::filesystem::path& executable, const RdpHost& host,
                                           PendingPasswords passwords);

// For the end of the process: no FreeRDP client is started any more, and this waits, at most `limit`, until
// every client already started has been handed its whole input. A client whose start the exit cut short
// would read the end of its input with none of its arguments. A launch refused here fails with
// "err.freerdpStart".
void stop_client_starts(std::chrono::milliseconds limit);

// The report of a client that ended at once: its newest "[ERROR]" line, else its exit status.
std::string early_exit_report(RecentOutput& recent, const platform::host::ExitStatus& status);

}  // namespace velmora::sessions::rdp
