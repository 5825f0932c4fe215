/*
 * Picks the FreeRDP client executable to run and classifies it by file name. freerdp_search fills
 * a FreeRdpSearch from the host-paths table and the running executable, freerdp_candidates turns
 * it into an ordered path list, and find_freerdp_executable returns the variable's path when set,
 * else the first candidate that is a regular file.
 */
#include "sessions/rdp/freerdp_search.hpp"

#include <cstdlib>
#include <system_error>

#include "profiles/utf8.hpp"

namespace velmora::sessions::rdp {

namespace fs = std::filesystem;

namespace {

// The error_code overload keeps fs::status from throwing; it follows links, so missing paths,
// folders and dangling links all give false.
bool names_regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec));
}

}  // namespace

RdpBackend backend_kind(const fs::path& executable) {
    // A path ending in "/" has an empty file name and so falls to Other; the comparison is exact,
    // so "macfreerdp" is Other too.
    const std::string name = executable.filename().native();
    if (name == "MacFreeRDP") return RdpBackend::MacFreeRdp;
    if (name == "xfreerdp") return RdpBackend::XFreeRdp;
    return RdpBackend::Other;
}

FreeRdpSearch freerdp_search(const platform::host::HostPaths& paths) {
    return FreeRdpSearch{
        .resource_folder = std::nullopt,
        .running_executable = platform::host::running_executable(),
        .system_clients = paths.freerdp_clients,
        .xfreerdp_clients = paths.xfreerdp_clients,
        .xquartz_folder = paths.xquartz_folders.empty() ? fs::path() : paths.xquartz_folders.front(),
    };
}

std::vector<fs::path> freerdp_candidates(const FreeRdpSearch& search) {
    const fs::path client(kClientFolder);
    std::vector<fs::path> folders;
    if (search.resource_folder) folders.push_back(*search.resource_folder / client);
    if (search.running_executable) {
        // The walk starts at the executable itself, not its folder: "/usr/bin/velmora" gives
        // /usr/bin/velmora, /usr/bin, /usr and /, two folders each.
        for (fs::path at = *search.running_executable;; at = at.parent_path()) {
            folders.push_back(at / client);
            folders.push_back(at / kNativeProjectFolder / client);
            // Ends at the root, whose parent is itself, or at a relative path whose parent is
            // empty ("bin/velmora" stops after "bin").
            if (at == at.parent_path() || at.parent_path().empty()) break;
        }
    }

    std::error_code ec;
    const bool xquartz = !search.xquartz_folder.empty() && fs::is_directory(fs::status(search.xquartz_folder, ec));
    std::vector<fs::path> candidates;
    // Name-major order: every sdl-freerdp candidate comes before any MacFreeRDP one, so a later
    // folder's sdl-freerdp wins.
    for (const char* name : {"sdl-freerdp", "MacFreeRDP"}) {
        for (const auto& folder : folders) candidates.push_back(folder / name);
    }
    candidates.insert(candidates.end(), search.system_clients.begin(), search.system_clients.end());
    if (xquartz) {
        candidates.insert(candidates.end(), search.xfreerdp_clients.begin(), search.xfreerdp_clients.end());
    }
    return candidates;
}

tl::expected<fs::path, std::string> find_freerdp_executable(const FreeRdpSearch& search) {
    // Any set value, even an empty one, is the only candidate: a value that names no file is an
    // error and never falls through to the search.
    if (const char* named = std::getenv(kExecutableVariable)) {
        if (names_regular_file(named)) return fs::path(named);
        return tl::unexpected("VELMORA_RDP_EXECUTABLE verweist nicht auf eine Datei: " + profiles::utf8_lossy(named));
    }
    for (const auto& candidate : freerdp_candidates(search)) {
        if (names_regular_file(candidate)) return candidate;
    }
    return tl::unexpected(std::string("Kein RDP-Backend gefunden. Erstelle es mit `") + std::string(kClientBuildCommand) +
                          "` oder setze VELMORA_RDP_EXECUTABLE auf eine FreeRDP-Binärdatei.");
}

}  // namespace velmora::sessions::rdp
