// The password operations against an in-memory keychain: order of checks, statuses, services.
#include "profiles/keychain_passwords.hpp"

#include <gtest/gtest.h>

#include "platform/keychain/fake_keychain.hpp"

namespace velmora::profiles {
namespace {

namespace kc = platform::keychain;
using Call = kc::FakeKeychain::Call;

// Members are initialised in declaration order, so `fake` exists before `scope` takes it; for the
// length of each test, every password operation reaches this in-memory keychain.
class KeychainPasswords : public ::testing::Test {
  protected:
    std::shared_ptr<kc::FakeKeychain> fake = std::make_shared<kc::FakeKeychain>();
    kc::ScopedProcessKeychain scope{fake};
};

// Only white space makes an id unfit, and it is judged beyond ASCII: a UTF-8 no-break space or
// ideographic space is refused, while the control byte 0x1f and non-ASCII letters pass.
TEST_F(KeychainPasswords, ProfileIdFitForTheKeychain) {
    struct Case {
        const char* name;
        std::string id;
        bool fit;
    };
    const Case cases[] = {
        {"uuid", "550e8400-e29b-41d4-a716-446655440000", true},
        {"unit separator is no white space",
         "a\x1f"
         "b",
         true},
        {"non-ASCII letters", "profil-\xc3\xa4", true},
        {"empty", "", false},
        {"blanks only", "   ", false},
        {"blank inside", "a b", false},
        {"leading blank", " ab", false},
        {"trailing tab", "ab\t", false},
        {"no-break space inside",
         "a\xc2\xa0"
         "b",
         false},
        {"ideographic space", "a\xe3\x80\x80", false},
        {"line feed", "a\nb", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = check_profile_id(c.id);
        // An id that fits comes back byte for byte, untrimmed.
        if (c.fit) {
            ASSERT_TRUE(checked);
            EXPECT_EQ(*checked, c.id);
        } else {
            EXPECT_EQ(checked.error(), "err.badProfileId");
        }
    }
}

// The id is checked before the password, so "a b" with an empty password reports the id. Both
// carriage return and line feed give the same key as an empty password.
TEST_F(KeychainPasswords, RefusalsComeInOrderAndNeverReachTheKeychain) {
    struct Case {
        const char* name;
        std::string id;
        std::string password;
        std::string error;
    };
    const Case cases[] = {
        {"bad id and empty password", "a b", "", "err.badProfileId"},
        {"white-space id", " \t ", "pw", "err.badProfileId"},
        {"empty password", "p1", "", "err.emptyPassword"},
        {"trailing line feed", "p1", "secret\n", "err.emptyPassword"},
        {"carriage return inside", "p1", "sec\rret", "err.emptyPassword"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(save_password(c.id, c.password).error(), c.error);
        EXPECT_EQ(save_gateway_password(c.id, c.password).error(), c.error);
    }
    // The four load and forget operations share the id check of the saves.
    for (auto op : {load_password, forget_password, load_gateway_password, forget_gateway_password})
        EXPECT_EQ(op("a b").error(), "err.badProfileId");
    // Unlike a keychain failure, a bad id does reach the launcher's read as an error.
    EXPECT_EQ(read_login_password("").error(), "err.badProfileId");
    // No refusal above left a single recorded keychain call.
    EXPECT_TRUE(fake->calls.empty());
}

// A password of blanks is not empty and is stored as given, untrimmed; forgetting the session item
// leaves the gateway item of the same id in place.
TEST_F(KeychainPasswords, EachKindHasItsService) {
    ASSERT_EQ(save_password("p1", "   "), nlohmann::json(nullptr));
    ASSERT_EQ(save_gateway_password("p1", " gw pw "), nlohmann::json(nullptr));
    EXPECT_EQ(fake->items.at({"com.quarnel.velmora.password", "p1"}), "   ");
    EXPECT_EQ(fake->items.at({"com.quarnel.velmora.gateway", "p1"}), " gw pw ");
    EXPECT_EQ(load_password("p1"), nlohmann::json("   "));
    EXPECT_EQ(*read_gateway_password("p1"), std::optional<std::string>(" gw pw "));

    EXPECT_EQ(forget_password("p1"), nlohmann::json(nullptr));
    EXPECT_EQ(load_password("p1"), nlohmann::json(nullptr));
    EXPECT_EQ(load_gateway_password("p1"), nlohmann::json(" gw pw "));
}

// Values put straight into the fake's map, bypassing save's checks: an empty stored text reads as
// "" (not null), a missing item as null, and bytes that are not UTF-8 as an error in both load and
// the launcher's read.
TEST_F(KeychainPasswords, StoredValuesAsTheReadsGiveThem) {
    fake->items[{"com.quarnel.velmora.password", "empty"}] = "";
    fake->items[{"com.quarnel.velmora.password", "latin1"}] =
        "pr\xfc"
        "fen";
    EXPECT_EQ(load_password("empty"), nlohmann::json(""));
    EXPECT_EQ(load_password("never"), nlohmann::json(nullptr));
    EXPECT_EQ(load_password("latin1").error(), "Ungültiges Kennwort im Schlüsselbund");
    EXPECT_EQ(read_login_password("latin1").error(), "Ungültiges Kennwort im Schlüsselbund");
    EXPECT_EQ(forget_password("never"), nlohmann::json(nullptr));
}

// The error is "err.keychain", the 0x1f separator, then the keychain's message or, when that is
// empty, "error code" and the number. Writes report the failure; reads turn it into none.
TEST_F(KeychainPasswords, KeychainFailures) {
    struct Case {
        const char* name;
        kc::Outcome failure;
        std::string detail;
    };
    const Case cases[] = {
        {"with a message", kc::Outcome::failure("Cannot autolaunch D-Bus without X11 $DISPLAY", 0),
         "Cannot autolaunch D-Bus without X11 $DISPLAY"},
        {"without a message", kc::Outcome::failure("", -25308), "error code -25308"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->items[{"com.quarnel.velmora.password", "p1"}] = "old";
        fake->fail_with(c.failure);
        const std::string expected = std::string("err.keychain\x1f") + c.detail;
        EXPECT_EQ(save_password("p1", "new").error(), expected);
        EXPECT_EQ(forget_gateway_password("p1").error(), expected);
        EXPECT_EQ(load_password("p1"), nlohmann::json(nullptr));
        EXPECT_EQ(*read_gateway_password("p1"), std::nullopt);
        // Failure is cleared before the map is inspected, so the check of "old" shows the failed
        // save overwrote nothing.
        fake->fail_with(std::nullopt);
        EXPECT_EQ(fake->items.at({"com.quarnel.velmora.password", "p1"}), "old");
    }
}

TEST_F(KeychainPasswords, ProfileDeletionRemovesTheThreeItemsInOrder) {
    fake->fail_with(kc::Outcome::failure("locked", 1));  // outcomes are ignored: all three are still tried
    delete_keychain_items("p1");
    const std::vector<Call> expected = {{"remove", "com.quarnel.velmora.password", "p1"},
                                        {"remove", "com.quarnel.velmora.gateway", "p1"},
                                        {"remove", "com.quarnel.velmora.object-storage", "p1"}};
    EXPECT_EQ(fake->calls, expected);

    fake->calls.clear();
    // An id with a blank makes no remove call at all.
    delete_keychain_items("p 1");
    EXPECT_TRUE(fake->calls.empty());
}

// An empty text stays a JSON string rather than null; an error passes through unchanged.
TEST(ReplyOptionalText, NoneTextAndError) {
    EXPECT_EQ(reply_optional_text(std::optional<std::string>()), nlohmann::json(nullptr));
    EXPECT_EQ(reply_optional_text(std::optional<std::string>("")), nlohmann::json(""));
    EXPECT_EQ(reply_optional_text(std::optional<std::string>("id-1")), nlohmann::json("id-1"));
    EXPECT_EQ(reply_optional_text(tl::unexpected(std::string("err.x"))).error(), "err.x");
}

}  // namespace
}  // namespace velmora::profiles
