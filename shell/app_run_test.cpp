/*
 * Checks start-up as death tests, because run() ends the process and the managed state dies on a
 * duplicate or missing registration. The builder passed to run() sees the setup first, so the test
 * can check it is complete before making the build fail.
 */
#include "shell/app_run.hpp"

#include <gtest/gtest.h>

#include "profiles/profile_store.hpp"
#include "sessions/session_registry.hpp"
#include "sessions/terminal/ssh_sessions.hpp"
#include "shell/pending_link.hpp"

namespace velmora::shell {
namespace {

using platform::shell::ShellSetup;

// The message must match the whole of standard error: the start-failure text, ": ", the builder's
// error and one newline.
TEST(StartUpDeathTest, AFailingBuildWritesTheGermanMessageAndShowsNoWindow) {
    bool ran = false;
    ShellBuilder failing = [&ran](ShellSetup setup) -> tl::expected<std::unique_ptr<platform::shell::ShellApp>,
                                                                    std::string> {
        // What the builder got is the finished setup: the state, the dispatcher, the context.
        if (!setup.state->has<PendingLink>() || !setup.invoke_handler || setup.context.windows.empty()) {
            return tl::unexpected(std::string("incomplete setup"));
        }
        ran = true;
        return tl::unexpected(std::string("no display"));
    };
    EXPECT_EXIT(run(failing), ::testing::ExitedWithCode(EXIT_FAILURE),
                "^Fehler beim Start von VelmoraRDP: no display\n$");
}

TEST(StartUpDeathTest, TheRegisteredStateIsUniqueByType) {
    ManagedState state;
    register_managed_state(state);
    EXPECT_TRUE(state.has<PendingLink>());
    EXPECT_TRUE(state.has<sessions::Sessions>());
    EXPECT_TRUE(state.has<sessions::terminal::SshSessions>());
    EXPECT_TRUE(state.has<profiles::ProfileStore>());
    // A second registration of an already managed type must end the process with "registered
    // twice".
    EXPECT_DEATH(state.manage(std::make_shared<PendingLink>()), "registered twice");
    ManagedState empty;
    // get on a state that never registered the type must end the process with "not registered".
    EXPECT_DEATH(empty.get<PendingLink>(), "not registered");
}

}  // namespace
}  // namespace velmora::shell
