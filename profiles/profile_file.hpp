// The application data folder and the profile file in it. The file is read whole and replaced whole,
// through a temporary file in the same folder and one rename, so that a reader only ever sees the
// complete old or the complete new list. Callers hold ProfileStore around every read and rewrite.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <tl/expected.hpp>

#include "profiles/remote_profile.hpp"

namespace velmora::profiles {

// The home folder ($HOME when set and not empty, else the user database's entry) joined with
// "Library/Application Support/Velmora". Not created here. Failure: the plain text
// "Application-Support-Ordner nicht gefunden".
tl::expected<std::filesystem::path, std::string> app_data_dir();

// The profile file, "profiles.json" in the application data folder.
tl::expected<std::filesystem::path, std::string> profiles_path();

// The profiles in file order; the empty list when there is no file (a dangling link included).
tl::expected<ProfileList, std::string> read_profiles();

// Replaces the profile file with the pretty form of `profiles`.
tl::expected<void, std::string> write_profiles(const ProfileList& profiles);

namespace detail {
// write_profiles, with the flush to stable storage optional so that benchmarks measure our own work.
tl::expected<void, std::string> write_profiles(const ProfileList& profiles, bool flush);
// The counter value the next temporary name will take.
std::uint64_t next_temporary_counter();
}  // namespace detail

}  // namespace velmora::profiles
