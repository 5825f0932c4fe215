/*
 * Each operation logs its call and passes it to on_call before anything else, so a test sees even
 * calls that then fail. An armed failure is returned next, with items untouched. Otherwise the map
 * keyed by service and account is read or changed.
 */
#include "platform/keychain/fake_keychain.hpp"

namespace velmora::platform::keychain {

Outcome FakeKeychain::set(std::string_view service, std::string_view account, std::string_view bytes) {
    calls.push_back({"set", std::string(service), std::string(account)});
    if (on_call) on_call(calls.back());
    if (failure_) return *failure_;
    // Replaces the bytes of an existing item, as the interface requires.
    items[{std::string(service), std::string(account)}] = std::string(bytes);
    return Outcome::success();
}

ReadOutcome FakeKeychain::get(std::string_view service, std::string_view account) {
    calls.push_back({"get", std::string(service), std::string(account)});
    if (on_call) on_call(calls.back());
    if (failure_) return {*failure_, {}};
    auto it = items.find({std::string(service), std::string(account)});
    // A missing item gives not_found with empty bytes.
    if (it == items.end()) return {Outcome::not_found(), {}};
    return {Outcome::success(), it->second};
}

Outcome FakeKeychain::remove(std::string_view service, std::string_view account) {
    calls.push_back({"remove", std::string(service), std::string(account)});
    if (on_call) on_call(calls.back());
    if (failure_) return *failure_;
    // erase returns how many items it removed, zero or one for a map, and that count picks success
    // or not_found.
    return items.erase({std::string(service), std::string(account)}) ? Outcome::success()
                                                                     : Outcome::not_found();
}

}  // namespace velmora::platform::keychain
