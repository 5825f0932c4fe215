// The session application bundle: when the FreeRDP client found lies inside an application bundle, each
// profile's session runs from a small bundle of its own under the data folder's "sessions", named after
// the session and carrying its own identifier, whose contents link to the client's. On Linux the bundle is
// the same folder of links; the identifier is how `open -b` finds the session again.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "profiles/remote_profile.hpp"

namespace velmora::sessions::rdp {

inline constexpr std::string_view kSessionBundlePrefix = "com.velmora.session.";

// ASCII letters and digits of the id as they are, every other character one "-"; "unbenannt" for "".
std::string session_bundle_suffix(std::string_view profile_id);

// "&", "<" and ">" as entities, in this order.
std::string xml_escape(std::string_view text);

// True when the status of `path` can be read, following symbolic links.
bool path_exists(const std::filesystem::path& path);

// The Info.plist of a session bundle.
std::string session_info_plist(std::string_view bundle_identifier, std::string_view display_name);

// The program to start: the bundle's Contents/MacOS/<file name of `executable`> once the bundle is ready,
// otherwise `executable` itself. Never fails; nothing is reported.
std::filesystem::path prepare_session_bundle(const profiles::RemoteProfile& profile,
                                             const std::filesystem::path& executable);

}  // namespace velmora::sessions::rdp
