// Test peers for the keychain: a private session bus in a temporary home, with an unlocked gnome-keyring
// serving the Secret Service on it or with nothing on it at all. Never the user's own bus or keyring.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace velmora::platform::keychain::testing {

class SecretServicePeer {
  public:
    enum class Kind { Keyring, BusOnly };
    // The password of the keyring's login collection, which unlocks it.
    static constexpr const char* kPassword = "velmora-test";

    // Starts the bus (and the keyring), each wait bounded; the keyring is ready when its default
    // collection answers. With `prompter_display`, the bus starts gcr's prompter on that X display when the
    // keyring first asks for it, so that the keyring's prompts are shown there as on a desktop; without it
    // there is no prompter, and nothing can unlock a locked collection.
    static tl::expected<std::unique_ptr<SecretServicePeer>, std::string> start(
        Kind kind, const std::string& prompter_display = {});
    ~SecretServicePeer();  // stops the processes by their ids and removes the temporary home

    const std::string& home() const { return home_; }
    const std::string& bus_address() const { return bus_address_; }

    // HOME, XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS for a process that should use this peer.
    std::vector<std::pair<std::string, std::string>> environment() const;
    // Sets that environment in this process (before its first use of the bus).
    void apply_to_this_process() const;

    // Starts the keyring again without unlocking it: its collections (and the items stored so far) are then
    // locked, and with no prompter on the bus nothing can unlock them.
    tl::expected<void, std::string> restart_locked() { return restart_keyring(false); }
    // Starts the keyring again with its password, so that its collections are unlocked.
    tl::expected<void, std::string> restart_unlocked() { return restart_keyring(true); }
    // Starts the keyring again with no collection stored at all: no default collection until a program
    // has one created.
    tl::expected<void, std::string> restart_without_collections();
    // Starts the keyring again with only a new, empty and unlocked login collection, its default.
    tl::expected<void, std::string> restart_with_new_login_collection();

    // Locks the default collection over D-Bus, as a screen lock or the user would.
    tl::expected<void, std::string> lock_default_collection();

    // Ends the keyring at once (SIGKILL), as a crash would; its files stay for a restart.
    void kill_keyring();

    // Stops and continues the keyring process, so that calls reach a service that never answers.
    void pause_keyring();
    void resume_keyring();

  private:
    SecretServicePeer() = default;
    tl::expected<void, std::string> restart_keyring(bool unlock, bool forget_collections = false);
    tl::expected<void, std::string> start_keyring(bool unlock, std::chrono::steady_clock::time_point deadline,
                                                  bool with_default = true);
    std::string home_;
    std::string bus_address_;
    pid_t bus_pid_ = -1;
    pid_t keyring_pid_ = -1;
    bool paused_ = false;
};

// An X server of its own (Xvfb) where the keyring's prompter shows its prompts, and a person's hands on them
// (xdotool): typing into the prompt and pressing Return, or pressing Escape.
class PromptScreen {
  public:
    static tl::expected<std::unique_ptr<PromptScreen>, std::string> start();
    ~PromptScreen();  // stops the X server by its id

    const std::string& display() const { return display_; }

    // The X window of the prompt once it is shown; empty when none is shown within `bound`.
    std::string wait_for_prompt(std::chrono::milliseconds bound) const;
    bool prompt_shown() const;
    // Types the texts into the prompt's fields, one after another (Tab between them), and presses Return.
    void answer(const std::string& window, const std::vector<std::string>& fields) const;
    // Presses Escape in the prompt, which dismisses it.
    void dismiss(const std::string& window) const;

  private:
    PromptScreen() = default;
    std::string xdotool(const std::vector<std::string>& args) const;
    std::string display_;
    pid_t xvfb_pid_ = -1;
};

// A temporary home for a process without any session bus: the bus variables are removed and the runtime
// folder (where GLib would look for a bus socket) is an empty folder of its own.
class NoBusEnvironment {
  public:
    NoBusEnvironment();
    ~NoBusEnvironment();
    const std::string& home() const { return home_; }
    void apply_to_this_process() const;

  private:
    std::string home_;
};

// How many items the Secret Service of this process's bus holds with these two attributes, whatever their
// schema; -1 with `error` set when the search failed.
int secret_item_count(const std::string& service, const std::string& account, std::string* error = nullptr);

// The environment of a whole test process (GLib and libsecret keep the first bus connection a process
// makes, so a process sees one environment): a keyring, a bus with nothing on it, or no bus at all.
class ProcessKeychainEnvironment : public ::testing::Environment {
  public:
    // KeyringWithPrompter: the keyring with gcr's prompter on a PromptScreen of its own.
    enum class Mode { Keyring, KeyringWithPrompter, BusOnly, NoBus };

    // Registers the environment with GoogleTest; it is set up before the first test runs.
    static ProcessKeychainEnvironment* install(Mode mode);

    void SetUp() override;
    void TearDown() override;

    // The running peer (none for NoBus, and before set-up).
    SecretServicePeer* peer() const { return peer_.get(); }
    // The screen of the prompts (KeyringWithPrompter only).
    PromptScreen* screen() const { return screen_.get(); }

  private:
    explicit ProcessKeychainEnvironment(Mode mode) : mode_(mode) {}
    Mode mode_;
    std::unique_ptr<PromptScreen> screen_;
    std::unique_ptr<SecretServicePeer> peer_;
    std::unique_ptr<NoBusEnvironment> no_bus_;
};

// Before this process's session bus goes away: the shared connection would otherwise end the process.
void release_session_bus_of_this_process();

}  // namespace velmora::platform::keychain::testing
