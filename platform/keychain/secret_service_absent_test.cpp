// The keychain where there is no Secret Service: a session bus with nothing on it, or no bus at all.
// Every call fails at once with the bus's message, and a read is a failure, never an item.
#include <gtest/gtest.h>

#include "platform/keychain/secret_service_keychain.hpp"
#include "platform/keychain/testing/secret_service_peer.hpp"

namespace velmora::platform::keychain {
namespace {

using Mode = testing::ProcessKeychainEnvironment::Mode;
[[maybe_unused]] auto* const g_environment =
    testing::ProcessKeychainEnvironment::install(VELMORA_TEST_WITH_BUS ? Mode::BusOnly : Mode::NoBus);

#if VELMORA_TEST_WITH_BUS
constexpr const char* kExpectedWords = "org.freedesktop.secrets";
#define ABSENT_SUITE SecretServiceNotOnBus
#else
constexpr const char* kExpectedWords = "D-Bus";
#define ABSENT_SUITE SecretServiceNoBus
#endif

TEST(ABSENT_SUITE, EveryCallFailsWithTheBusMessage) {
    auto keychain = make_secret_service_keychain();
    const auto set = keychain->set("com.quarnel.velmora.password", "p1", "pw");
    const auto get = keychain->get("com.quarnel.velmora.password", "p1");
    const auto removed = keychain->remove("com.quarnel.velmora.password", "p1");
    for (const Outcome* o : {&set, &get.outcome, &removed}) {
        EXPECT_EQ(o->status, Status::Failure);
        EXPECT_NE(status_text(*o).find(kExpectedWords), std::string::npos) << status_text(*o);
        EXPECT_NE(status_text(*o), kTimeoutMessage);
    }
    // The failure is not remembered: the next call asks again and fails the same way.
    EXPECT_EQ(keychain->set("com.quarnel.velmora.password", "p1", "pw").status, Status::Failure);
}

}  // namespace
}  // namespace velmora::platform::keychain
