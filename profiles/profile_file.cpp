/*
 * Loads and stores the profile list as one JSON file in an application folder under the user's
 * home. Reading treats a missing file as an empty list and turns an unreadable file, bytes that
 * are not UTF-8 or bad JSON into keyed error texts. Writing serialises the list into a freshly
 * created temporary file in the same folder, optionally flushes it to storage, then renames it
 * over profiles.json, so the file is replaced by the rename and not rewritten in place. The
 * temporary names come from the process id and a process-wide counter.
 */
#include "profiles/profile_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "profiles/error_text.hpp"
#include "profiles/profile_json.hpp"
#include "profiles/utf8.hpp"

namespace velmora::profiles {

namespace {

// Only EEXIST moves on to the next name; after this many, the write fails with
// kNoFreeTemporaryFile.
constexpr int kTemporaryAttempts = 100;

// Never reset, so that one process never tries the same temporary name twice.
std::atomic<std::uint64_t> temporary_counter{0};

// A set, non-empty HOME wins; otherwise the password entry of the real user id. sysconf may give
// -1 (no fixed size), in which case 512 bytes are used; any lookup failure, a missing entry or an
// empty folder gives none.
std::optional<std::string> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 512;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
}

std::string unreadable(const std::filesystem::path& path, const IoError& error) {
    return keyed_error_text(keys::kProfileFileUnreadable, path_error_detail(path, error));
}

// The whole file, or the error text of a file that cannot be read.
tl::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(unreadable(path, IoError::last_os_error()));
    std::string content;
    struct stat info {};
    // The size from fstat only reserves memory; reading continues until read returns 0.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    while (true) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is captured before close, which could overwrite it.
            const auto error = IoError::last_os_error();
            ::close(fd);
            return tl::unexpected(unreadable(path, error));
        }
        if (n == 0) break;
        content.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

// write may take fewer bytes than asked, so the written prefix is dropped and the rest retried;
// EINTR retries, any other error returns false with errno left for the caller.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool flush_to_storage(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

tl::expected<std::filesystem::path, std::string> app_data_dir() {
    auto home = home_folder();
    if (!home) return tl::unexpected(std::string(keys::kNoAppDataFolder));
    // For example HOME=/home/u gives /home/u/Library/Application Support/Velmora.
    return std::filesystem::path(*home) / "Library" / "Application Support" / "Velmora";
}

tl::expected<std::filesystem::path, std::string> profiles_path() {
    return app_data_dir().map([](std::filesystem::path dir) { return dir / "profiles.json"; });
}

tl::expected<ProfileList, std::string> read_profiles() {
    auto path = profiles_path();
    if (!path) return tl::unexpected(std::move(path.error()));
    struct stat info {};
    // stat separates a missing file (an empty list, not an error) from other failures such as
    // denied access.
    if (::stat(path->c_str(), &info) != 0) {
        if (errno == ENOENT) return ProfileList{};
        return tl::unexpected(unreadable(*path, IoError::last_os_error()));
    }
    auto content = read_whole(*path);
    if (!content) return tl::unexpected(std::move(content.error()));
    // Bytes that are not UTF-8 are reported as an unreadable file, not as invalid JSON.
    if (!is_valid_utf8(*content))
        return tl::unexpected(unreadable(*path, IoError::other("stream did not contain valid UTF-8")));
    auto profiles = read_profile_list_json(*content);
    if (!profiles) return tl::unexpected(keyed_error_json(keys::kProfileFileInvalid, JsonError{profiles.error()}));
    return profiles;
}

tl::expected<void, std::string> write_profiles(const ProfileList& profiles) {
    // The public write always flushes to storage; only the detail form can skip it.
    return detail::write_profiles(profiles, true);
}

namespace detail {

// The next number a write will use, read without consuming it.
std::uint64_t next_temporary_counter() { return temporary_counter.load(); }

tl::expected<void, std::string> write_profiles(const ProfileList& profiles, bool flush) {
    auto dir = app_data_dir();
    if (!dir) return tl::unexpected(std::move(dir.error()));

    std::error_code created;
    std::filesystem::create_directories(*dir, created);
    if (created)
        return tl::unexpected(keyed_error_text(keys::kProfileDirectory, path_error_detail(*dir, IoError(created))));

    std::string text;
    write_profile_list_pretty(profiles, text);

    const std::string pid = std::to_string(::getpid());
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryAttempts && fd < 0; ++attempt) {
        const std::uint64_t counter = temporary_counter.fetch_add(1);
        temporary = *dir / (".profiles.json." + pid + "." + std::to_string(counter) + ".tmp");
        // O_EXCL never opens an existing file, e.g. pid 4242 with counter 0 tries
        // ".profiles.json.4242.0.tmp", then counter 1 on EEXIST.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return tl::unexpected(keyed_error_io(keys::kProfileWrite, IoError::last_os_error()));
    }
    if (fd < 0)
        return tl::unexpected(keyed_error_text(keys::kProfileWrite, std::string(keys::kNoFreeTemporaryFile)));

    // errno is captured before unlink and close, and the partial temporary file is removed.
    if (!write_all(fd, text) || (flush && !flush_to_storage(fd))) {
        const auto error = IoError::last_os_error();
        ::unlink(temporary.c_str());
        ::close(fd);
        return tl::unexpected(keyed_error_io(keys::kProfileWrite, error));
    }
    ::close(fd);

    auto path = profiles_path();
    if (!path) {
        ::unlink(temporary.c_str());
        return tl::unexpected(std::move(path.error()));
    }
    // Because the temporary file sits in the same folder, rename replaces an existing
    // profiles.json in one step.
    if (::rename(temporary.c_str(), path->c_str()) != 0) {
        const auto error = IoError::last_os_error();
        ::unlink(temporary.c_str());
        return tl::unexpected(keyed_error_io(keys::kProfileWrite, error));
    }
    return {};
}

}  // namespace detail

}  // namespace velmora::profiles
