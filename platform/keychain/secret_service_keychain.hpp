// The keychain on the Secret Service (libsecret) of the session bus: items of a schema with the two string
// attributes "service" and "account", in the default collection.
#pragma once

#include <chrono>
#include <memory>

#include "platform/keychain/keychain.hpp"

namespace velmora::platform::keychain {

// How long one call may wait for the store (an unlock prompt, a service that does not answer) before it is
// cancelled and reported as a failure.
inline constexpr std::chrono::milliseconds kDefaultCallBound{5000};

// The message of a call that ran out of its bound.
inline constexpr std::string_view kTimeoutMessage = "the Secret Service did not answer in time";

// The message of a delete that found the item in a locked collection.
inline constexpr std::string_view kLockedItemMessage =
    "the item is in a locked collection and was not deleted";

std::shared_ptr<Keychain> make_secret_service_keychain(std::chrono::milliseconds bound = kDefaultCallBound);

}  // namespace velmora::platform::keychain
