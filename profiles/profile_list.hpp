// The profile list as the page manages it: list (newest first, without the object-storage kinds), save
// one profile (replace the first with its id, or append), delete by id together with its keychain items.
// Each is a read or a read-modify-write of the whole profile file with the ProfileStore lock held from
// before the read to after the write; replies are made after the lock has been released. A delete's
// keychain deletions come after its file work, outside the lock: a keychain call may wait long (for the
// store's answer, up to its bound), and no other profile operation waits for it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "profiles/profile_store.hpp"
#include "profiles/remote_profile.hpp"

namespace velmora::profiles {

// Newest first by `updatedAt`, compared as unsigned bytes (a proper prefix is smaller); profiles with
// equal values keep their order. The texts are never parsed.
void sort_profiles_newest_first(ProfileList& list);

// Removes every profile whose id equals `id` byte for byte; the others keep their order.
void remove_profile_by_id(ProfileList& list, std::string_view id);

// The replies: the sorted list, the saved profile as received, null.
tl::expected<nlohmann::json, std::string> list_profiles(ProfileStore& store);
tl::expected<nlohmann::json, std::string> save_profile(ProfileStore& store, const RemoteProfile& profile);
tl::expected<nlohmann::json, std::string> delete_profile(ProfileStore& store, std::string_view id);

// The file's part of delete_profile: the profiles with the id removed and the file written (also when
// nothing was removed). On success the caller deletes the keychain items (delete_keychain_items); on a
// failure it must not.
tl::expected<void, std::string> remove_profile_from_file(ProfileStore& store, std::string_view id);

}  // namespace velmora::profiles
