// The password operations against a locked login keyring, as on a desktop that logs in automatically:
// gnome-keyring on a private bus, its collection locked over D-Bus, and gcr's prompter showing the unlock
// prompt on an X server of its own, where the test answers it by typing as a person would, or dismisses it.
// The process keychain is the default Secret Service keychain, with its default bound.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/keychain/keychain.hpp"
#include "platform/keychain/secret_service_keychain.hpp"
#include "platform/keychain/testing/secret_service_peer.hpp"
#include "profiles/keychain_passwords.hpp"

namespace velmora::profiles {
namespace {

namespace kc = platform::keychain;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Peer = kc::testing::SecretServicePeer;

auto* const g_environment = kc::testing::ProcessKeychainEnvironment::install(
    kc::testing::ProcessKeychainEnvironment::Mode::KeyringWithPrompter);

// Longer than the bound of a call: a person typing a password at their own pace.
constexpr auto kAnswerAfter = seconds(8);
static_assert(kAnswerAfter > kc::kDefaultCallBound);

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Kept in the test's XML report (--gtest_output=xml), for the record of how long each step took.
void record_ms(const char* what, Clock::time_point from, Clock::time_point to) {
    ::testing::Test::RecordProperty(
        what, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count()));
}

// The person at the prompt, on a thread of their own: waits for the prompt, then answers it with the
// keyring's password (or dismisses it) `after` its appearance.
class Person {
  public:
    enum class Act { Answer, Dismiss };
    // Answering types `fields` into the prompt: the keyring's password unless told otherwise.
    Person(Act act, Clock::duration after, std::vector<std::string> fields = {Peer::kPassword})
        : thread_([this, act, after, fields = std::move(fields)] {
              const kc::testing::PromptScreen& screen = *g_environment->screen();
              const std::string window = screen.wait_for_prompt(seconds(10));
              shown_at = Clock::now();
              if (window.empty()) return;
              shown = true;
              std::this_thread::sleep_until(shown_at + after);
              acting_at = Clock::now();
              if (act == Act::Answer)
                  screen.answer(window, fields);
              else
                  screen.dismiss(window);
              acted_at = Clock::now();
          }) {}
    ~Person() { finish(); }
    void finish() {
        if (thread_.joinable()) thread_.join();
    }

    bool shown = false;
    Clock::time_point shown_at, acting_at, acted_at;  // shown; began and finished the answer

  private:
    std::thread thread_;
};

class KeychainPrompt : public ::testing::Test {
  protected:
    // Each test starts from a new unlocked login collection holding one session password, with a keychain
    // of its own.
    void SetUp() override {
        ASSERT_TRUE(g_environment->peer()->restart_with_new_login_collection());
        scope = std::make_unique<kc::ScopedProcessKeychain>(kc::make_secret_service_keychain());
        ASSERT_TRUE(save_password("p1", "stored before").has_value());
        ASSERT_TRUE(g_environment->peer()->lock_default_collection());
        started = Clock::now();
    }
    void TearDown() override {
        {
            std::lock_guard lock(guard_mutex_);
            test_over_ = true;
        }
        guard_ended_.notify_all();
        guard_.join();
        g_environment->peer()->resume_keyring();
    }

    std::unique_ptr<kc::ScopedProcessKeychain> scope;
    Clock::time_point started;

  private:
    // A call waits for as long as its prompt is shown: a prompt that nobody in the test answers (a fault)
    // is dismissed after a while, so that the test fails instead of waiting for ever.
    std::mutex guard_mutex_;
    std::condition_variable guard_ended_;
    bool test_over_ = false;
    std::thread guard_{[this] {
        std::unique_lock lock(guard_mutex_);
        if (guard_ended_.wait_for(lock, seconds(60), [this] { return test_over_; })) return;
        ADD_FAILURE() << "a prompt was left unanswered";
        while (!guard_ended_.wait_for(lock, seconds(1), [this] { return test_over_; })) {
            const std::string window = g_environment->screen()->wait_for_prompt(milliseconds(0));
            if (!window.empty()) g_environment->screen()->dismiss(window);
        }
    }};
};

TEST_F(KeychainPrompt, SaveWaitsForThePersonAtTheUnlockPrompt) {
    Person person(Person::Act::Answer, kAnswerAfter);
    const JsonResult saved = save_password("p1", "typed at leisure");
    const auto replied = Clock::now();
    person.finish();

    ASSERT_TRUE(person.shown) << "no unlock prompt was shown";
    record_ms("prompt_shown_ms", started, person.shown_at);
    record_ms("answered_ms", started, person.acted_at);
    record_ms("replied_ms", started, replied);
    EXPECT_LT(seconds_between(started, person.shown_at), 2.0);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_TRUE(saved->is_null());
    EXPECT_GE(seconds_between(started, replied), 8.0);
    EXPECT_LT(seconds_between(person.acted_at, replied), 2.0);
    // The item is in the store, one of it, holding the new password.
    EXPECT_EQ(kc::testing::secret_item_count(std::string(kPasswordService), "p1"), 1);
    EXPECT_EQ(*load_password("p1"), "typed at leisure");
}

TEST_F(KeychainPrompt, LoadWaitsForThePersonAtTheUnlockPrompt) {
    Person person(Person::Act::Answer, kAnswerAfter);
    const JsonResult loaded = load_password("p1");
    const auto replied = Clock::now();
    person.finish();

    ASSERT_TRUE(person.shown) << "no unlock prompt was shown";
    record_ms("answered_ms", started, person.acted_at);
    record_ms("replied_ms", started, replied);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(*loaded, "stored before");
    EXPECT_GE(seconds_between(started, replied), 8.0);
    // Unlocked now: the RDP launcher's read needs no prompt.
    EXPECT_EQ(read_login_password("p1").value(), "stored before");
}

TEST_F(KeychainPrompt, DismissedPromptFailsTheSaveAndGivesNoneToTheLoadAtOnce) {
    {
        Person person(Person::Act::Dismiss, seconds(1));
        const JsonResult saved = save_password("p1", "never stored");
        const auto replied = Clock::now();
        person.finish();
        ASSERT_TRUE(person.shown) << "no unlock prompt was shown";
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().rfind("err.keychain\x1f", 0), 0u) << saved.error();
        EXPECT_NE(saved.error().find("locked"), std::string::npos) << saved.error();
        record_ms("save_reply_after_dismissal_ms", person.acting_at, replied);
        EXPECT_LT(seconds_between(person.acting_at, replied), 1.0);
    }
    {
        Person person(Person::Act::Dismiss, seconds(1));
        const JsonResult loaded = load_password("p1");
        const auto replied = Clock::now();
        person.finish();
        ASSERT_TRUE(person.shown) << "no unlock prompt was shown";
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_TRUE(loaded->is_null());
        record_ms("load_reply_after_dismissal_ms", person.acting_at, replied);
        EXPECT_LT(seconds_between(person.acting_at, replied), 1.0);
    }
    // The earlier password is untouched, and still locked away: the RDP launcher's read gives none too.
    {
        Person person(Person::Act::Dismiss, milliseconds(200));
        EXPECT_EQ(read_login_password("p1").value(), std::nullopt);
    }
    ASSERT_TRUE(g_environment->peer()->restart_unlocked());
    kc::ScopedProcessKeychain fresh(kc::make_secret_service_keychain());
    EXPECT_EQ(*load_password("p1"), "stored before");
}

TEST_F(KeychainPrompt, SaveWaitsForThePersonToCreateTheDefaultCollection) {
    // A store with no collection at all: saving has one created, and the prompt asks for its password.
    ASSERT_TRUE(g_environment->peer()->restart_without_collections());
    kc::ScopedProcessKeychain fresh(kc::make_secret_service_keychain());
    started = Clock::now();
    Person person(Person::Act::Answer, kAnswerAfter, {"new keyring", "new keyring"});
    const JsonResult saved = save_password("p2", "first password");
    const auto replied = Clock::now();
    person.finish();

    ASSERT_TRUE(person.shown) << "no prompt was shown";
    record_ms("replied_ms", started, replied);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_TRUE(saved->is_null());
    EXPECT_GE(seconds_between(started, replied), 8.0);
    EXPECT_EQ(*load_password("p2"), "first password");
}

TEST_F(KeychainPrompt, KeyringKilledAtThePromptFailsTheSaveAtOnceAndIsFoundAgain) {
    bool shown = false;
    Clock::time_point killed_at;
    std::thread crash([&] {
        shown = !g_environment->screen()->wait_for_prompt(seconds(10)).empty();
        std::this_thread::sleep_for(milliseconds(500));
        killed_at = Clock::now();
        g_environment->peer()->kill_keyring();
    });
    const JsonResult saved = save_password("p1", "never stored");
    const auto replied = Clock::now();
    crash.join();

    ASSERT_TRUE(shown) << "no unlock prompt was shown";
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "err.keychain\x1f" + std::string(kc::kServiceGoneMessage));
    record_ms("save_failed_after_kill_ms", killed_at, replied);
    EXPECT_LT(seconds_between(killed_at, replied), 2.0);
    // The prompter closes its prompt once the keyring that asked for it is gone.
    for (int i = 0; i < 50 && g_environment->screen()->prompt_shown(); ++i)
        std::this_thread::sleep_for(milliseconds(100));

    // Started again on the same files: the same keychain finds it, with the password stored before.
    ASSERT_TRUE(g_environment->peer()->restart_unlocked());
    EXPECT_EQ(*load_password("p1"), "stored before");
    ASSERT_TRUE(save_password("p1", "after the crash").has_value());
    EXPECT_EQ(*load_password("p1"), "after the crash");
}

TEST_F(KeychainPrompt, DeletesAskForNoUnlock) {
    // A locked item is not deleted and no prompt is shown: forget reports it, delete_profile ignores it.
    const JsonResult forgot = forget_password("p1");
    EXPECT_EQ(forgot.error(), "err.keychain\x1fthe item is in a locked collection and was not deleted");
    delete_keychain_items("p1");
    EXPECT_FALSE(g_environment->screen()->prompt_shown());
    EXPECT_LT(seconds_between(started, Clock::now()), 2.0);
    EXPECT_EQ(kc::testing::secret_item_count(std::string(kPasswordService), "p1"), 1);
}

TEST_F(KeychainPrompt, ServiceThatNeverAnswersStillRunsOutOfTheBound) {
    g_environment->peer()->pause_keyring();
    const JsonResult saved = save_password("p1", "during");
    const auto save_replied = Clock::now();
    const JsonResult loaded = load_password("p1");
    const auto load_replied = Clock::now();
    g_environment->peer()->resume_keyring();

    EXPECT_FALSE(g_environment->screen()->prompt_shown());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "err.keychain\x1fthe Secret Service did not answer in time");
    record_ms("save_replied_ms", started, save_replied);
    record_ms("load_replied_ms", save_replied, load_replied);
    const double bound = std::chrono::duration<double>(kc::kDefaultCallBound).count();
    EXPECT_GE(seconds_between(started, save_replied), bound);
    EXPECT_LT(seconds_between(started, save_replied), bound + 3.0);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_TRUE(loaded->is_null());
    EXPECT_LT(seconds_between(save_replied, load_replied), bound + 3.0);
}

}  // namespace
}  // namespace velmora::profiles
