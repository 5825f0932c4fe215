// The keychain against a real Secret Service: gnome-keyring on a private session bus, started for this
// process in a temporary home.
#include "platform/keychain/secret_service_keychain.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/keychain/testing/secret_service_peer.hpp"

namespace velmora::platform::keychain {
namespace {

auto* const g_environment =
    testing::ProcessKeychainEnvironment::install(testing::ProcessKeychainEnvironment::Mode::Keyring);

// How many items the store holds for service and account, asked without our schema.
int item_count(const std::string& service, const std::string& account) {
    std::string error;
    const int count = testing::secret_item_count(service, account, &error);
    if (count < 0) ADD_FAILURE() << error;
    return count;
}

const std::string kService = "com.quarnel.velmora.password";

TEST(SecretServiceKeychain, StoresReplacesAndDeletesOneItem) {
    auto keychain = make_secret_service_keychain();
    const std::string account = "replace-0001";
    EXPECT_EQ(keychain->set(kService, account, "first").status, Status::Success);
    EXPECT_EQ(keychain->set(kService, account, "second").status, Status::Success);
    EXPECT_EQ(item_count(kService, account), 1);
    const auto read = keychain->get(kService, account);
    EXPECT_EQ(read.outcome.status, Status::Success);
    EXPECT_EQ(read.bytes, "second");

    EXPECT_EQ(keychain->remove(kService, account).status, Status::Success);
    EXPECT_EQ(item_count(kService, account), 0);
    EXPECT_EQ(keychain->remove(kService, account).status, Status::NotFound);
    EXPECT_EQ(keychain->get(kService, account).outcome.status, Status::NotFound);
}

TEST(SecretServiceKeychain, BytesComeBackAsStored) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"three blanks", "   "},
        {"blanks around and inside", " pass word "},
        {"non-ASCII", "Kennwört€"},
        {"not UTF-8", std::string("\xff\xfe pw", 5)},
        {"NUL inside", std::string("a\0b", 3)},
    };
    auto keychain = make_secret_service_keychain();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string account = "bytes-" + std::to_string(n++);
        ASSERT_EQ(keychain->set(kService, account, c.bytes).status, Status::Success);
        const auto read = keychain->get(kService, account);
        EXPECT_EQ(read.outcome.status, Status::Success);
        EXPECT_EQ(read.bytes, c.bytes);
    }
}

TEST(SecretServiceKeychain, ServicesAndAccountsAreSeparateItems) {
    auto keychain = make_secret_service_keychain();
    ASSERT_EQ(keychain->set("svc.a", "acct", "pw-a").status, Status::Success);
    ASSERT_EQ(keychain->set("svc.b", "acct", "pw-b").status, Status::Success);
    ASSERT_EQ(keychain->set("svc.a", "Acct", "pw-upper").status, Status::Success);
    EXPECT_EQ(keychain->remove("svc.a", "acct").status, Status::Success);
    EXPECT_EQ(keychain->get("svc.a", "acct").outcome.status, Status::NotFound);
    EXPECT_EQ(keychain->get("svc.b", "acct").bytes, "pw-b");
    EXPECT_EQ(keychain->get("svc.a", "Acct").bytes, "pw-upper");
}

TEST(SecretServiceKeychain, AccountTheBusCannotCarryFailsWithoutReachingTheStore) {
    auto keychain = make_secret_service_keychain();
    const std::string bad("id\xff", 3);
    const auto set = keychain->set(kService, bad, "pw");
    EXPECT_EQ(set.status, Status::Failure);
    EXPECT_EQ(status_text(set), "the account is not valid UTF-8 text");
    EXPECT_EQ(keychain->get(kService, std::string("a\0b", 3)).outcome.status, Status::Failure);
    EXPECT_EQ(keychain->remove(kService, bad).status, Status::Failure);
}

TEST(SecretServiceKeychain, ServiceThatDoesNotAnswerIsCancelledAtTheBound) {
    auto keychain = make_secret_service_keychain(std::chrono::milliseconds(300));
    ASSERT_EQ(keychain->set(kService, "paused", "before").status, Status::Success);

    g_environment->peer()->pause_keyring();
    const auto set = keychain->set(kService, "paused", "during");
    const auto get = keychain->get(kService, "paused");
    const auto removed = keychain->remove(kService, "paused");
    g_environment->peer()->resume_keyring();

    for (const Outcome* o : {&set, &get.outcome, &removed}) {
        EXPECT_EQ(o->status, Status::Failure);
        EXPECT_EQ(status_text(*o), kTimeoutMessage);
    }
    // The same keychain answers again once the store is back. A request already on the bus when its call
    // was cancelled may still be carried out, so the item holds one of the two passwords.
    const auto after = keychain->get(kService, "paused");
    EXPECT_EQ(after.outcome.status, Status::Success);
    EXPECT_TRUE(after.bytes == "before" || after.bytes == "during") << after.bytes;
}

// The keyring ended and started again on the same files, as after its crash or a new session: the same
// keychain finds it again, though the connection it had knows a session the new keyring never opened.
TEST(SecretServiceKeychain, KeyringStartedAgainIsFoundAgain) {
    auto keychain = make_secret_service_keychain();
    ASSERT_EQ(keychain->set(kService, "restart", "stored before").status, Status::Success);
    struct Case {
        const char* name;
        bool killed;  // SIGKILL instead of an orderly end
    };
    for (const Case c : {Case{"ended", false}, Case{"killed", true}}) {
        SCOPED_TRACE(c.name);
        if (c.killed) g_environment->peer()->kill_keyring();
        ASSERT_TRUE(g_environment->peer()->restart_unlocked());
        const auto read = keychain->get(kService, "restart");
        EXPECT_EQ(read.outcome.status, Status::Success) << status_text(read.outcome);
        EXPECT_EQ(read.bytes, "stored before");
    }
    // The restart is noticed before a save too, which needs the session to wrap its secret.
    ASSERT_TRUE(g_environment->peer()->restart_unlocked());
    const auto set = keychain->set(kService, "restart", "after");
    EXPECT_EQ(set.status, Status::Success) << status_text(set);
    EXPECT_EQ(keychain->get(kService, "restart").bytes, "after");
    EXPECT_EQ(item_count(kService, "restart"), 1);
}

TEST(SecretServiceKeychain, KeyringGoneFailsAtOnceAndIsFoundOnceBack) {
    auto keychain = make_secret_service_keychain();
    ASSERT_EQ(keychain->set(kService, "gone", "kept").status, Status::Success);
    g_environment->peer()->kill_keyring();

    const auto started = std::chrono::steady_clock::now();
    const auto set = keychain->set(kService, "gone", "lost");
    const auto get = keychain->get(kService, "gone");
    const auto removed = keychain->remove(kService, "gone");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    for (const Outcome* o : {&set, &get.outcome, &removed}) {
        EXPECT_EQ(o->status, Status::Failure);
        EXPECT_FALSE(status_text(*o).empty());
    }

    ASSERT_TRUE(g_environment->peer()->restart_unlocked());
    EXPECT_EQ(keychain->get(kService, "gone").bytes, "kept");
}

}  // namespace
}  // namespace velmora::platform::keychain
