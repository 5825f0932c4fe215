/*
 * When the FreeRDP client sits in an application bundle's "Contents/<folder>", this builds a
 * bundle for the profile under the data folder. That bundle is "sessions/<sanitised id>/<sanitised
 * display name>.app", whose MacOS, Resources and Frameworks link to the client's, plus a generated
 * Info.plist whose identifier comes from the profile id. prepare_session_bundle runs the steps in
 * order: create the session folder, clear it of everything but this bundle, link, write the plist,
 * and pick the program. Any failed step returns the executable it was given.
 */
#include "sessions/rdp/session_bundle.hpp"

#include <fcntl.h>

#include <system_error>

#include "platform/host/child_process.hpp"
#include "profiles/profile_file.hpp"
#include "sessions/rdp/freerdp_arguments.hpp"
#include "sessions/rdp/session_log.hpp"

namespace velmora::sessions::rdp {

namespace fs = std::filesystem;

namespace {

// This tests ASCII ranges only, so every byte of 0x80 and above is never alphanumeric, whatever
// the locale.
bool is_ascii_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Removes every entry but the bundle: links themselves (never their targets) and folders with their
// contents; regular files stay. Entries that cannot be read or removed are passed over.
void clean_session_folder(const fs::path& folder, const fs::path& bundle_name) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // The error_code overloads mean an unreadable folder or entry ends the loop instead of
    // throwing.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        // The current bundle is kept and reused, while a bundle left under an older display name
        // is removed below.
        if (entry.filename().native() == bundle_name.native()) continue;
        std::error_code status_ec;
        // symlink_status classifies a link as a link, so a link to a folder is removed as a link
        // and its target is never touched.
        const fs::file_status status = fs::symlink_status(entry, status_ec);
        if (status_ec) continue;
        std::error_code remove_ec;
        if (fs::is_symlink(status)) {
            fs::remove(entry, remove_ec);
        } else if (fs::is_directory(status)) {
            fs::remove_all(entry, remove_ec);  // does not follow links inside
        }
    }
}

}  // namespace

std::string session_bundle_suffix(std::string_view profile_id) {
    if (profile_id.empty()) return "unbenannt";
    std::string suffix;
    for (std::size_t i = 0; i < profile_id.size(); ++i) {
        const auto c = static_cast<unsigned char>(profile_id[i]);
        if (is_ascii_alnum(c)) {
            suffix += static_cast<char>(c);
        } else {
            suffix += '-';
            // One "-" per character: skip the continuation bytes of a multi-byte character.
            while (i + 1 < profile_id.size() && (static_cast<unsigned char>(profile_id[i + 1]) & 0xC0) == 0x80) ++i;
        }
    }
    return suffix;
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // This is a single pass over the input, so "&lt;" in the text becomes "&amp;lt;". Quotes stay,
    // since the values go only into element text.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    // Any error counts as absent, and because the status follows links, a dangling link counts as
    // absent too.
    return !ec;
}

std::string session_info_plist(std::string_view bundle_identifier, std::string_view display_name) {
    const std::string name = xml_escape(display_name);
    const std::pair<std::string_view, std::string_view> entries[] = {
        {"CFBundleExecutable", "MacFreeRDP"},
        {"CFBundleIdentifier", bundle_identifier},
        {"CFBundleName", name},
        {"CFBundleDisplayName", name},
        {"CFBundleIconFile", "VelmoraRDP"},
        {"CFBundleInfoDictionaryVersion", "6.0"},
        {"CFBundlePackageType", "APPL"},
        {"LSMinimumSystemVersion", "12.0"},
        {"NSMainNibFile", "MainMenu"},
        {"NSPrincipalClass", "NSApplication"},
    };
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n";
    for (const auto& [key, value] : entries) {
        text += "  <key>";
        text += key;
        text += "</key><string>";
        text += value;
        text += "</string>\n";
    }
    text += "</dict>\n</plist>\n";
    return text;
}

fs::path prepare_session_bundle(const profiles::RemoteProfile& profile, const fs::path& executable) {
    const fs::path client_contents = executable.parent_path().parent_path();
    // Only the name two levels up is checked, so ".../Contents/Tools/exe" is accepted as well; any
    // other layout runs as is.
    if (client_contents.filename().native() != "Contents") return executable;

    const std::string display_name = session_display_name(profile);
    const auto data = profiles::app_data_dir();
    if (!data) return executable;

    // The folder is keyed by the id, so a changed display name gives a new bundle name in the same
    // folder.
    const fs::path session_folder = *data / "sessions" / sanitize_file_name(profile.id);
    const fs::path bundle_name = sanitize_file_name(display_name) + ".app";
    const fs::path contents = session_folder / bundle_name / "Contents";
    std::error_code ec;
    fs::create_directories(session_folder, ec);
    if (ec) return executable;
    // Errors while clearing are ignored; a leftover entry only stays in the folder.
    clean_session_folder(session_folder, bundle_name);
    fs::create_directories(contents, ec);
    if (ec) return executable;

    for (const char* name : {"MacOS", "Resources", "Frameworks"}) {
        const fs::path source = client_contents / name;
        const fs::path destination = contents / name;
        // An existing destination is kept even if it links elsewhere. A dangling one counts as
        // absent, so create_symlink fails and the executable is returned.
        if (!path_exists(source) || path_exists(destination)) continue;
        fs::create_symlink(source, destination, ec);
        if (ec) return executable;
    }

    {
        // Not through a stream: that would open the file without close-on-exec.
        const platform::host::UniqueFd plist(
            ::open((contents / "Info.plist").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!plist) return executable;
        const std::string text = session_info_plist(
            std::string(kSessionBundlePrefix) + session_bundle_suffix(profile.id), display_name);
        if (!platform::host::write_all(plist.get(), text)) return executable;
    }

    const fs::path program = contents / "MacOS" / executable.filename();
    // The program is looked up through the MacOS link, so a client whose MacOS lacks this file
    // name falls back to `executable`.
    return path_exists(program) ? program : executable;
}

}  // namespace velmora::sessions::rdp
