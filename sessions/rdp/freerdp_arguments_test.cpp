/*
 * Tests the RDP argument list against a fake keychain: each build reads the passwords, then
 * assembles the list, as a launch does. A minimal and a full profile are compared whole, single
 * settings are checked by index, and further tests cover the order of keychain reads, failing
 * reads, stored line breaks, the display name and gateway escaping.
 */
#include "sessions/rdp/freerdp_arguments.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "platform/keychain/fake_keychain.hpp"
#include "sessions/rdp/testing/rdp_test_support.hpp"

namespace velmora::sessions::rdp {
namespace {

using platform::keychain::FakeKeychain;
using platform::keychain::Outcome;
using platform::keychain::ScopedProcessKeychain;
using profiles::RemoteProfile;
using testing::rdp_profile;
using Args = std::vector<std::string>;

// The list as the launch builds it: the keychain reads first, then the arguments.
tl::expected<Args, std::string> build(const RemoteProfile& p, RdpBackend backend = RdpBackend::Other) {
    // A read error stops the build before any argument exists.
    auto passwords = read_rdp_passwords(p);
    if (!passwords) return tl::unexpected(passwords.error());
    return freerdp_arguments(p, backend, *passwords);
}

// The services the two passwords are stored under; items are keyed by service and profile id.
constexpr const char* kLoginService = "com.quarnel.velmora.password";
constexpr const char* kGatewayService = "com.quarnel.velmora.gateway";

class FreeRdpArguments : public ::testing::Test {
protected:
    // Declared before `scoped`, which is built from this pointer, so the tests set `items` and
    // read `calls` on the same fake the builds use.
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    ScopedProcessKeychain scoped{keychain};

    // Records a build error as a test failure but returns an empty list, so the comparison still
    // runs and reports.
    Args args(const RemoteProfile& p, RdpBackend backend = RdpBackend::Other) {
        auto built = build(p, backend);
        EXPECT_TRUE(built) << built.error();
        return built.value_or(Args{});
    }
};

// Nothing optional is set, so only the fixed items appear and "-multitransport" comes last.
TEST_F(FreeRdpArguments, MinimalProfileGivesTheFixedItemsOnly) {
    EXPECT_EQ(args(rdp_profile()),
              (Args{"/v:winhost:3389", "/log-level:INFO", "/t:Office", "/cert:deny", "/size:1600x1000", "-multitransport"}));
}

TEST_F(FreeRdpArguments, EveryItemInItsPlace) {
    RemoteProfile p = rdp_profile("full");
    p.host = "  fe80::1 ";
    p.rdp_tcp_port = 3390;
    p.username = "  alice ";
    p.domain = " CORP ";
    p.certificate_mode = profiles::CertificateMode::Ignore;
    p.color_depth = profiles::ColorDepth::Bpp16;
    p.resize_behavior = profiles::ResizeBehavior::Scale;
    p.clipboard = p.audio = p.printer = p.smartcard = p.video = true;
    p.shared_folders = {{" Home ", " /home/alice "}, {"tmp", "/tmp"}};
    p.gateway_enabled = true;
    p.gateway_host = " gw.example ";
    p.gateway_port = 8443;
    p.gateway_username = "a,b'c";
    // Blanks trim to empty, so the gateway item gets no d: part.
    p.gateway_domain = "   ";
    p.auto_reconnect = true;
    p.udp_preferred = true;
    keychain->items[{kGatewayService, "full"}] = "g\"w\\p";
    // The login password keeps its blanks: passwords are not trimmed.
    keychain->items[{kLoginService, "full"}] = "  secret pw  ";
    EXPECT_EQ(args(p), (Args{"/v:[fe80::1]:3390", "/log-level:INFO", "/t:Office", "/u:alice", "/d:CORP",
                             "/cert:ignore", "/size:1600x1000", "/bpp:16", "/smart-sizing", "+clipboard", "/sound",
                             "/printer", "/smartcard", "/video", "/drive:Home,/home/alice", "/drive:tmp,/tmp",
                             "/gateway:g:gw.example:8443,u:a\\,b\\'c,p:g\\\"w\\\\p", "+auto-reconnect",
                             "+multitransport", "/network:auto", "/p:  secret pw  "}));
}

// In the minimal list index 0 is the server, 2 the title, 3 the certificate and 4 the size, so
// index 5 is the first optional item, here depth or resizing.
TEST_F(FreeRdpArguments, ItemsThatDependOnOneSetting) {
    struct Case {
        const char* name;
        void (*change)(RemoteProfile&);
        RdpBackend backend;
        std::size_t index;
        const char* expected;
    };
    const Case cases[] = {
        {"bracketed IPv6 host kept", [](RemoteProfile& p) { p.host = "[fe80::1]"; }, RdpBackend::Other, 0,
         "/v:[fe80::1]:3389"},
        {"tofu", [](RemoteProfile& p) { p.certificate_mode = profiles::CertificateMode::Tofu; }, RdpBackend::Other, 3,
         "/cert:tofu"},
        {"workarea", [](RemoteProfile& p) { p.display_mode = profiles::DisplayMode::Workarea; }, RdpBackend::Other, 4,
         "+workarea"},
        {"fullscreen ignores the size",
         [](RemoteProfile& p) {
             p.display_mode = profiles::DisplayMode::Fullscreen;
             p.width = 640;
         },
         RdpBackend::Other, 4, "+f"},
        {"depth 8", [](RemoteProfile& p) { p.color_depth = profiles::ColorDepth::Bpp8; }, RdpBackend::Other, 5,
         "/bpp:8"},
        {"dynamic for sdl", [](RemoteProfile& p) { p.resize_behavior = profiles::ResizeBehavior::Dynamic; },
         RdpBackend::Other, 5, "+dynamic-resolution"},
        {"dynamic for xfreerdp", [](RemoteProfile& p) { p.resize_behavior = profiles::ResizeBehavior::Dynamic; },
         RdpBackend::XFreeRdp, 5, "+dynamic-resolution"},
        {"dynamic for MacFreeRDP", [](RemoteProfile& p) { p.resize_behavior = profiles::ResizeBehavior::Dynamic; },
         RdpBackend::MacFreeRdp, 5, "/smart-sizing"},
        {"title from the host when the name is only controls and blanks",
         [](RemoteProfile& p) { p.name = " \t\x01\x7f "; }, RdpBackend::Other, 2, "/t:winhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteProfile p = rdp_profile();
        c.change(p);
        const Args built = args(p, c.backend);
        ASSERT_GT(built.size(), c.index);
        EXPECT_EQ(built[c.index], c.expected);
    }
}

TEST_F(FreeRdpArguments, GatewayWithoutPasswordOrOptionalParts) {
    RemoteProfile p = rdp_profile();
    p.gateway_enabled = true;
    p.gateway_host = "gw";
    p.gateway_port = 443;
    p.gateway_domain = "D";
    const Args built = args(p);
    // Only "-multitransport" follows the gateway item here, hence size minus 2.
    EXPECT_EQ(built.at(built.size() - 2), "/gateway:g:gw:443,d:D");
}

// When the gateway read fails, the login password is never requested.
TEST_F(FreeRdpArguments, GatewayIsReadBeforeLoginAndItsFailureWins) {
    RemoteProfile p = rdp_profile("order");
    p.gateway_enabled = true;
    p.gateway_host = "gw";
    ASSERT_TRUE(build(p));
    ASSERT_EQ(keychain->calls.size(), 2u);
    EXPECT_EQ(keychain->calls[0].service, kGatewayService);
    EXPECT_EQ(keychain->calls[1].service, kLoginService);
    EXPECT_EQ(keychain->calls[1].account, "order");

    keychain->calls.clear();
    // An ill-formed stored gateway value fails its read, so one call is made.
    keychain->items[{kGatewayService, "order"}] = "\xff";
    keychain->items[{kLoginService, "order"}] = "fine";
    auto failed = build(p);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Ungültiges Kennwort im Schlüsselbund");
    EXPECT_EQ(keychain->calls.size(), 1u);
}

// A failing store does not fail the build; the list simply has no "/p:" item.
TEST_F(FreeRdpArguments, KeychainFailureMeansNoPassword) {
    keychain->fail_with(Outcome::failure("store locked", 7));
    EXPECT_EQ(args(rdp_profile()).back(), "-multitransport");
}

// CR and LF both count, for either password; the gateway is on so both are read.
TEST_F(FreeRdpArguments, StoredPasswordWithALineBreakEndsTheList) {
    for (const char* service : {kLoginService, kGatewayService}) {
        for (const char* password : {"a\nb", "a\r"}) {
            SCOPED_TRACE(std::string(service) + " " + password);
            keychain->items.clear();
            keychain->items[{service, "p-1"}] = password;
            RemoteProfile p = rdp_profile();
            p.gateway_enabled = true;
            p.gateway_host = "gw";
            auto built = build(p);
            ASSERT_FALSE(built);
            EXPECT_EQ(built.error(), "err.argumentLineBreak");
        }
    }
}

// The id is refused before any keychain call.
TEST_F(FreeRdpArguments, IdWithABlankFailsOnTheLoginRead) {
    auto built = build(rdp_profile("has blank"));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "err.badProfileId");
    EXPECT_TRUE(keychain->calls.empty());
}

TEST(SessionDisplayName, TrimsAndBlanksControls) {
    struct Case {
        const char* name;
        const char* host;
        const char* expected;
    } cases[] = {
        {"  Büro 1 ", "h", "Büro 1"},
        {"a\tb", "h", "a b"},
        {"x\xc2\x85y", "h", "x y"},  // U+0085 is a control character too
        {" \n\x01 ", "  host ", "host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteProfile p = rdp_profile();
        p.name = c.name;
        p.host = c.host;
        EXPECT_EQ(session_display_name(p), c.expected);
    }
}

// ';' and blanks pass unchanged; empty input gives empty output.
TEST(EscapeGatewayValue, EscapesTheFourSeparatorsOnly) {
    EXPECT_EQ(escape_gateway_value(R"(a"b'c,d\e;f g)"), R"(a\"b\'c\,d\\e;f g)");
    EXPECT_EQ(escape_gateway_value(""), "");
}

}  // namespace
}  // namespace velmora::sessions::rdp
