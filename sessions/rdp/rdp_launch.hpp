// Connecting an RDP profile: the registry decides between a fresh launch of the FreeRDP client and
// bringing the running session to the front; the launch hands the client its arguments on standard
// input, starts the session log and reports a client that dies within the first 600 ms.
#pragma once

#include <string>
#include <tl/expected.hpp>

#include "platform/host/child_process.hpp"
#include "platform/host/host_paths.hpp"
#include "profiles/remote_profile.hpp"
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

// The command's operation once its argument has been read: validation, the kind, then the registry.
// Replies success (JSON null) for a started or re-activated session.
tl::expected<void, std::string> connect_profile(platform::shell::Shell& app, const profiles::RemoteProfile& profile,
                                                const RdpHost& host);

// Only for a validated RDP profile whose id is registered with 0. On success the client runs (or has
// ended with status 0) and belongs to the session waiter.
tl::expected<void, std::string> launch_rdp(platform::shell::Shell& app, const profiles::RemoteProfile& profile,
                                           const RdpHost& host);

// The report of a client that ended at once: its newest "[ERROR]" line, else its exit status.
std::string early_exit_report(RecentOutput& recent, const platform::host::ExitStatus& status);

}  // namespace velmora::sessions::rdp
