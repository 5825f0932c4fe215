// An in-memory keychain for tests: items by service and account, a log of every call, and failures on
// demand.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/keychain/keychain.hpp"

namespace velmora::platform::keychain {

class FakeKeychain final : public Keychain {
  public:
    struct Call {
        std::string op;  // "set", "get" or "remove"
        std::string service;
        std::string account;
        bool operator==(const Call&) const = default;
    };

    Outcome set(std::string_view service, std::string_view account, std::string_view bytes) override;
    ReadOutcome get(std::string_view service, std::string_view account) override;
    Outcome remove(std::string_view service, std::string_view account) override;

    // Every later call fails with this outcome (and changes nothing); nullopt ends the failures.
    void fail_with(std::optional<Outcome> failure) { failure_ = std::move(failure); }

    std::map<std::pair<std::string, std::string>, std::string> items;
    std::vector<Call> calls;
    // Called with each call as it is made, before it takes effect.
    std::function<void(const Call&)> on_call;

  private:
    std::optional<Outcome> failure_;
};

}  // namespace velmora::platform::keychain
