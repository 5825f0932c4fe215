// The keychain on the Secret Service (libsecret) of the session bus: items of a schema with the two string
// attributes "service" and "account", in the default collection. Stored and read with the prompts the store
// shows (a locked collection is unlocked by the person's password); a delete prompts for nothing and leaves
// an item of a locked collection where it is.
//
// One connection to the service serves every call until the service goes: after an error that shows the
// connection spent (the service left the bus, or was started anew and knows nothing of the connection's
// session), the connection is dropped and the call is made once more on a new one. A service that goes
// away while its prompt is shown fails the waiting call at once; the next call connects anew.
#pragma once

#include <chrono>
#include <memory>

#include "platform/keychain/keychain.hpp"

namespace velmora::platform::keychain {

// How long one call may wait for the store to answer before it is cancelled and reported as a failure. The
// time a prompt of the store is shown (an unlock, the creation of the default collection) does not count:
// the call waits for the person's answer, and the bound starts afresh once the prompt is answered.
inline constexpr std::chrono::milliseconds kDefaultCallBound{5000};

// The message of a call that ran out of its bound.
inline constexpr std::string_view kTimeoutMessage = "the Secret Service did not answer in time";

// The message of a call whose Secret Service left the bus while its prompt was shown.
inline constexpr std::string_view kServiceGoneMessage =
    "the Secret Service went away while its prompt was shown";

// The message of a delete that found the item in a locked collection.
inline constexpr std::string_view kLockedItemMessage =
    "the item is in a locked collection and was not deleted";

std::shared_ptr<Keychain> make_secret_service_keychain(std::chrono::milliseconds bound = kDefaultCallBound);

}  // namespace velmora::platform::keychain
