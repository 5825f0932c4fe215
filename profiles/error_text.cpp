/*
 * Builds the texts of native failures that reach the page. An I/O failure becomes a system
 * description with its error number, or a message of its own. A key and its detail are joined with
 * exactly one separator, and a path detail is made valid UTF-8.
 */
#include "profiles/error_text.hpp"

#include <cerrno>
#include <cstring>

#include "profiles/utf8.hpp"

namespace velmora::profiles {

namespace {

std::string describe_errno(int error_number) {
    char buffer[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    // This gives, for example, "No space left on device (os error 28)".
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

// The detail is appended unchanged. An empty detail still leaves the separator after the key.
std::string join(std::string_view key, std::string_view detail) {
    std::string out;
    out.reserve(key.size() + 1 + detail.size());
    out.append(key);
    out.push_back(kDetailSeparator);
    out.append(detail);
    return out;
}

}  // namespace

IoError::IoError(std::error_code code) {
    // Only errno-valued categories get the system description and a raw number. Any other category
    // keeps its own message and has no os error.
    if (code.category() == std::system_category() || code.category() == std::generic_category()) {
        text_ = describe_errno(code.value());
        os_error_ = code.value();
    } else {
        text_ = code.message();
    }
}

IoError IoError::from_errno(int error_number) { return IoError(describe_errno(error_number), error_number); }

// errno is read at the time of the call, so this must run before anything else can overwrite it.
IoError IoError::last_os_error() { return from_errno(errno); }

IoError IoError::other(std::string text) { return IoError(std::move(text), std::nullopt); }

JsonError json_error_from(const std::exception& e) { return JsonError{e.what()}; }

std::string keyed_error_io(std::string_view key, IoError error) { return join(key, error.text()); }

std::string keyed_error_text(std::string_view key, std::string detail) { return join(key, detail); }

std::string keyed_error_json(std::string_view key, JsonError error) { return join(key, error.message); }

std::string path_error_detail(const std::filesystem::path& path, const IoError& error) {
    return utf8_lossy(path.native()) + ": " + error.text();
}

}  // namespace velmora::profiles
