/*
 * Checks the fixed configuration against literal values: the joined security policy, and the
 * identity and main window that generate_context carries. It also checks how the capability's
 * window patterns and the dead-key patterns match window labels. Contexts are generated with an
 * empty asset provider, since none of these tests read assets.
 */
#include "shell/configuration.hpp"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

namespace pc = platform::shell::page_commands;

TEST(Configuration, SecurityPolicyText) {
    // The directives are joined by "; ", with no separator before the first or after the last.
    EXPECT_EQ(security_policy(),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
              "connect-src 'self' ws://127.0.0.1:*; object-src 'none'; base-uri 'none'; form-action 'none'");
}

TEST(Configuration, ContextCarriesIdentityMainWindowAndDeepLinkScheme) {
    auto context = generate_context({});
    EXPECT_EQ(context.product_name, "VelmoraRDP");
    EXPECT_EQ(context.version, "0.6.3");
    EXPECT_EQ(context.identifier, "com.quarnel.velmora");
    EXPECT_EQ(context.package_name, "velmorardp");
    ASSERT_EQ(context.windows.size(), 1u);
    const auto& main = context.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "VelmoraRDP");
    EXPECT_EQ(std::pair(main.width, main.height), std::pair(1120, 760));
    EXPECT_EQ(main.min_width, 900);
    EXPECT_EQ(main.min_height, 600);
    EXPECT_TRUE(main.center);
    EXPECT_TRUE(main.resizable);
    EXPECT_EQ(context.deep_link_schemes, std::vector<std::string>{"velmora"});
    // 32 by 32 pixels at 4 bytes each: 32 * 32 * 4 = 4096.
    EXPECT_EQ(context.default_window_icon_rgba.size(), 4096u);
    EXPECT_EQ(context.security_policy, security_policy());
}

TEST(Configuration, CapabilityMatchingByWindowLabel) {
    const auto capabilities = generate_context({}).capabilities;
    // Labels against what the page needs and what it must never do through the shell.
    const std::string_view used[] = {pc::kEventListen, pc::kEventUnlisten, pc::kWindowList, pc::kWindowFocus,
                                     pc::kWindowClose,  pc::kWebviewCreate,  pc::kDialogOpen, pc::kDialogAsk,
                                     pc::kClipboardReadPrimary};
    // These must be refused even for a permitted label; so must an unknown name.
    const std::string_view refused_everywhere[] = {pc::kWindowMinimize, pc::kWindowHide,    pc::kWindowShow,
                                                   pc::kWindowSetTitle, pc::kWindowSetSize, pc::kDialogMessage,
                                                   "window.create",     "no.such.command"};
    // The labels show the matching rules. "main" matches only itself, and case matters. A trailing
    // "*" matches any rest, including none ("vnc-"). "ssh" lacks the dash, and "xssh-abc" does not
    // start with the prefix.
    struct Case {
        const char* label;
        bool permitted;
    } cases[] = {
        {"main", true},    {"mainx", false},    {"Main", false},   {"vnc-", true},     {"vnc-abc", true},
        {"ssh-abc", true}, {"sftp-1", true},    {"mosh-1", true},  {"object-1", true}, {"other", false},
        {"ssh", false},    {"xssh-abc", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (auto command : used) {
            // A label that matches gets every used command, so the outcome for one label is the
            // same for all of them.
            EXPECT_EQ(platform::shell::command_allowed(capabilities, c.label, command), c.permitted) << command;
        }
        for (auto command : refused_everywhere) {
            EXPECT_FALSE(platform::shell::command_allowed(capabilities, c.label, command)) << command;
        }
    }
}

TEST(Configuration, DeadKeyInputInTheTerminalWindowsOnly) {
    const auto patterns = generate_context({}).dead_key_windows;
    // vnc-* and object-* windows are permitted commands but are not terminal windows, so they get
    // no dead-key input.
    struct Case {
        const char* label;
        bool terminal;
    } cases[] = {
        {"ssh-abc", true}, {"sftp-1", true}, {"mosh-1", true},   {"main", false},
        {"vnc-1", false},  {"object-1", false}, {"xssh-abc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        bool matched = false;
        // A label counts as terminal if any one pattern matches it.
        for (const auto& pattern : patterns) matched = matched || platform::shell::label_matches(pattern, c.label);
        EXPECT_EQ(matched, c.terminal);
    }
}

}  // namespace
}  // namespace velmora::shell
