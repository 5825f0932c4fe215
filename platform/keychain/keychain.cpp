/*
 * Holds the process keychain in one slot behind one mutex. process_keychain creates the Secret
 * Service default when the slot is empty. Callers get a shared_ptr, so a keychain swapped out
 * stays alive while a call on it still runs.
 */
#include "platform/keychain/keychain.hpp"

#include <mutex>
#include <utility>

#include "platform/keychain/secret_service_keychain.hpp"

namespace velmora::platform::keychain {
namespace {

// Function-local statics are built on first use, so the mutex and slot exist whatever order static
// objects elsewhere call in.
std::mutex& seam_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Keychain>& seam_slot() {
    static std::shared_ptr<Keychain> slot;
    return slot;
}

}  // namespace

std::string status_text(const Outcome& failure) {
    // With no message, code 5 gives "error code 5".
    if (!failure.message.empty()) return failure.message;
    return "error code " + std::to_string(failure.code);
}

std::shared_ptr<Keychain> process_keychain() {
    std::lock_guard lock(seam_mutex());
    auto& slot = seam_slot();
    // An empty slot, at first use or after set_process_keychain(nullptr), is filled with a new
    // default keychain.
    if (!slot) slot = make_secret_service_keychain();
    return slot;
}

void set_process_keychain(std::shared_ptr<Keychain> keychain) {
    std::lock_guard lock(seam_mutex());
    seam_slot() = std::move(keychain);
}

ScopedProcessKeychain::ScopedProcessKeychain(std::shared_ptr<Keychain> keychain) {
    std::lock_guard lock(seam_mutex());
    // The exchange happens under the lock, so no process_keychain call sees the slot between
    // taking the old keychain and storing the new one.
    previous_ = std::exchange(seam_slot(), std::move(keychain));
}

ScopedProcessKeychain::~ScopedProcessKeychain() {
    // Restoring an empty previous slot lets the next process_keychain create a default again.
    set_process_keychain(std::move(previous_));
}

}  // namespace velmora::platform::keychain
