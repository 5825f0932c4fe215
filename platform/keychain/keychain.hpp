// The keychain: generic password items, one per service and account, in the user's default collection.
//
// Each call returns one of three outcomes the callers tell apart: success, no such item, or a failure with
// the store's message. A call that makes the store show a prompt waits for the person's answer; apart from
// that, no call waits without bound: an implementation whose store does not answer gives up after its bound
// and reports a failure.
//
// The program reaches the keychain only through process_keychain(), and only on the keychain thread
// (keychain_thread.hpp), so that no wait for the store happens on the main thread and the calls keep the
// order in which they were asked; a keychain itself may be called from any thread. Start-up leaves the
// default in place, the Secret Service of the session bus (secret_service_keychain.hpp), created on first
// use. Tests put a fake (fake_keychain.hpp) or a Secret Service with a shorter bound in its place with
// set_process_keychain, before the calls they make; ScopedProcessKeychain restores the previous one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace velmora::platform::keychain {

enum class Status { Success, NotFound, Failure };

// The outcome of set and remove. For a failure, `message` is the store's text and `code` its number.
struct Outcome {
    Status status = Status::Success;
    std::string message;
    long code = 0;

    static Outcome success() { return {}; }
    static Outcome not_found() { return {Status::NotFound, {}, 0}; }
    static Outcome failure(std::string message, long code) {
        return {Status::Failure, std::move(message), code};
    }
};

// The outcome of get: on success, `bytes` holds the stored password as it was stored.
struct ReadOutcome {
    Outcome outcome;
    std::string bytes;
};

// The text that describes a failure: the store's message, or "error code " and the number when the store
// gave none.
std::string status_text(const Outcome& failure);

class Keychain {
  public:
    virtual ~Keychain() = default;

    // Stores `bytes` under service and account, replacing the password of an existing item.
    virtual Outcome set(std::string_view service, std::string_view account, std::string_view bytes) = 0;

    // The stored bytes; not found when there is no item.
    virtual ReadOutcome get(std::string_view service, std::string_view account) = 0;

    // Deletes the item; not found when there was none.
    virtual Outcome remove(std::string_view service, std::string_view account) = 0;
};

// The keychain the program uses (never null).
std::shared_ptr<Keychain> process_keychain();

// Puts `keychain` in place of the current one; null brings back the default Secret Service keychain.
void set_process_keychain(std::shared_ptr<Keychain> keychain);

// Puts a keychain in place for one scope and restores the previous one at its end.
class ScopedProcessKeychain {
  public:
    explicit ScopedProcessKeychain(std::shared_ptr<Keychain> keychain);
    ~ScopedProcessKeychain();
    ScopedProcessKeychain(const ScopedProcessKeychain&) = delete;
    ScopedProcessKeychain& operator=(const ScopedProcessKeychain&) = delete;

  private:
    std::shared_ptr<Keychain> previous_;
};

}  // namespace velmora::platform::keychain
