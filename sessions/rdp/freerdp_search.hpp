// Which FreeRDP client to run: the one `VELMORA_RDP_EXECUTABLE` names, else the first found of the copies
// placed with the program (resource folder, then beside the running executable and each of its ancestors,
// also inside the development tree's build folder) and then the system's clients of the host-paths table;
// and what kind of client it is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "platform/host/host_paths.hpp"

namespace velmora::sessions::rdp {

enum class RdpBackend { MacFreeRdp, XFreeRdp, Other };

// Decided by the file name of the path as given (a link's own name, not its target's).
RdpBackend backend_kind(const std::filesystem::path& executable);

// Where the placed client's executables live, relative to a folder that holds it.
inline constexpr std::string_view kClientFolder = "resources/freerdp/MacFreeRDP.app/Contents/MacOS";
// The development tree's folder that `make` builds into; it holds a placed client once
// `make freerdp-client` (part of every `make` build) has run.
inline constexpr std::string_view kNativeProjectFolder = "build";
inline constexpr std::string_view kClientBuildCommand = "make freerdp-client";
inline constexpr const char* kExecutableVariable = "VELMORA_RDP_EXECUTABLE";

struct FreeRdpSearch {
    std::optional<std::filesystem::path> resource_folder;     // the shell's, when it has one
    std::optional<std::filesystem::path> running_executable;  // when the system can tell it
    std::vector<std::filesystem::path> system_clients;        // "/usr/bin/sdl-freerdp3" on Linux
    std::vector<std::filesystem::path> xfreerdp_clients;      // offered only when `xquartz_folder` is a folder
    std::filesystem::path xquartz_folder;
};

// The search of this process: no resource folder (the Linux shell has none), the running executable and
// the table's clients.
FreeRdpSearch freerdp_search(const platform::host::HostPaths& paths);

// Every candidate in test order (the variable plays no part here).
std::vector<std::filesystem::path> freerdp_candidates(const FreeRdpSearch& search);

// The executable, or the plain German text that says why there is none.
tl::expected<std::filesystem::path, std::string> find_freerdp_executable(const FreeRdpSearch& search);

}  // namespace velmora::sessions::rdp
