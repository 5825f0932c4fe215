/*
 * Serves the page's list, save and delete requests for connection profiles, each working on the
 * whole profile file inside one lock scope. Every request reads the full list, changes it in
 * memory, and (for save and delete) writes it back before the guard goes. The JSON reply is built
 * from compact text only after the guard's block ends.
 */
#include "profiles/profile_list.hpp"

#include <algorithm>

#include "profiles/error_text.hpp"
#include "profiles/keychain_passwords.hpp"
#include "profiles/profile_file.hpp"
#include "profiles/profile_json.hpp"
#include "profiles/validation.hpp"

namespace velmora::profiles {
namespace {

bool is_object_storage(const RemoteProfile& profile) {
    return profile.protocol == ConnectionProtocol::S3 || profile.protocol == ConnectionProtocol::Swift;
}

// The reply value of the compact form. The writer fixes the bytes of each profile; the shell's JSON value
// carries the same members.
nlohmann::json compact_value(const std::string& compact_text) {
    // Parses the compact text back into a JSON value; nlohmann::json::parse throws on text that is
    // not valid JSON.
    return nlohmann::json::parse(compact_text);
}

}  // namespace

void sort_profiles_newest_first(ProfileList& list) {
    // std::string compares through char_traits<char>, which orders bytes as unsigned char.
    std::stable_sort(list.begin(), list.end(), [](const RemoteProfile& a, const RemoteProfile& b) {
        // Descending by string comparison: "2024-11-30…" comes before "2024-01-02…" because the
        // sixth byte '1' is greater than '0'; stable_sort keeps ties in their read order.
        return a.updated_at > b.updated_at;
    });
}

void remove_profile_by_id(ProfileList& list, std::string_view id) {
    std::erase_if(list, [id](const RemoteProfile& profile) { return profile.id == id; });
}

tl::expected<nlohmann::json, std::string> list_profiles(ProfileStore& store) {
    std::string text;
    {
        // The guard's block also covers filtering, sorting and writing the text, so the list is a
        // snapshot from one locked read.
        auto guard = lock_profile_store(store);
        auto profiles = read_profiles();
        if (!profiles) return tl::unexpected(std::move(profiles.error()));
        // Object-storage profiles are dropped before sorting, so they never reach the reply.
        std::erase_if(*profiles, is_object_storage);
        sort_profiles_newest_first(*profiles);
        write_profile_list_compact(*profiles, text);
    }
    return compact_value(text);
}

tl::expected<nlohmann::json, std::string> save_profile(ProfileStore& store, const RemoteProfile& profile) {
    {
        auto guard = lock_profile_store(store);
        // The refusal comes before validation and before the file is read, so an object-storage
        // profile leaves the file untouched.
        if (is_object_storage(profile)) return tl::unexpected(std::string(keys::kObjectStorageMoved));
        if (auto invalid = validate_profile(profile); !invalid)
            return tl::unexpected(std::move(invalid.error()));
        auto profiles = read_profiles();
        if (!profiles) return tl::unexpected(std::move(profiles.error()));
        // Only the first profile with this id is replaced; any later duplicates stay as they are.
        auto same = std::find_if(profiles->begin(), profiles->end(),
                                 [&](const RemoteProfile& p) { return p.id == profile.id; });
        if (same != profiles->end()) {
            *same = clone_profile(profile);
        } else {
            profiles->push_back(clone_profile(profile));
        }
        if (auto written = write_profiles(*profiles); !written)
            return tl::unexpected(std::move(written.error()));
    }
    std::string text;
    // The reply is written from the argument, not from the list read back from the file.
    write_profile_compact(profile, text);
    return compact_value(text);
}

tl::expected<void, std::string> remove_profile_from_file(ProfileStore& store, std::string_view id) {
    auto guard = lock_profile_store(store);
    auto profiles = read_profiles();
    if (!profiles) return tl::unexpected(std::move(profiles.error()));
    remove_profile_by_id(*profiles, id);
    if (auto written = write_profiles(*profiles); !written) return tl::unexpected(std::move(written.error()));
    return {};
}

tl::expected<nlohmann::json, std::string> delete_profile(ProfileStore& store, std::string_view id) {
    if (auto removed = remove_profile_from_file(store, id); !removed)
        return tl::unexpected(std::move(removed.error()));
    // Reached only after the file was written and the lock taken inside remove_profile_from_file
    // was released; the reply is null whatever these deletions do.
    delete_keychain_items(id);
    return nullptr;
}

}  // namespace velmora::profiles
