/*
 * Tests the window-label glob and the per-capability command check against tables of cases,
 * covering exact names, case, empty labels, trailing and repeated stars, and stars in the middle
 * that need backtracking.
 */
#include <gtest/gtest.h>

#include "platform/shell/shell.hpp"

namespace velmora::platform::shell {
namespace {

TEST(LabelMatches, StarMatchesAnyRunIncludingTheEmptyOne) {
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    } cases[] = {
        {"main", "main", true},       {"main", "mainx", false},     {"main", "Main", false},
        {"main", "", false},          {"vnc-*", "vnc-", true},      {"vnc-*", "vnc-abc", true},
        {"vnc-*", "vnc", false},      {"vnc-*", "xvnc-a", false},   {"*", "", true},
        {"*", "anything", true},      {"a*b*c", "abc", true},       {"a*b*c", "a-b-b-c", true},
        {"a*b*c", "a-b-b-", false},   {"*-1", "object-1", true},    {"**", "x", true},
        {"ssh-*", "ssh-abc", true},   {"ssh-*", "sftp-abc", false},
    };
    for (const auto& c : cases) {
        // The trace names the pattern and label, so a failing case in the loop can be told apart
        // from the others.
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.label);
        EXPECT_EQ(label_matches(c.pattern, c.label), c.matches);
    }
}

TEST(CommandAllowed, NeedsAMatchingPatternAndTheCommandInTheSameCapability) {
    std::vector<Capability> capabilities = {
        {{"main"}, {"window.list"}},
        {{"vnc-*"}, {"window.focus"}},
    };
    EXPECT_TRUE(command_allowed(capabilities, "main", "window.list"));
    // "window.focus" is granted only to "vnc-*" windows, so "main" is refused it: the matching
    // pattern and the command must sit in the same capability.
    EXPECT_FALSE(command_allowed(capabilities, "main", "window.focus"));
    EXPECT_TRUE(command_allowed(capabilities, "vnc-1", "window.focus"));
    EXPECT_FALSE(command_allowed(capabilities, "vnc-1", "window.list"));
    EXPECT_FALSE(command_allowed(capabilities, "other", "window.list"));
    // With no capabilities at all, every command is refused.
    EXPECT_FALSE(command_allowed({}, "main", "window.list"));
}

}  // namespace
}  // namespace velmora::platform::shell
