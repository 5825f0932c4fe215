// connect_profile through the real command layer in the headless host, with the stand-in client of the
// launch tests as the FreeRDP executable.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "profiles/profile_json.hpp"
#include "sessions/rdp/testing/rdp_test_support.hpp"
#include "tests/tools/headless_client.hpp"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using sessions::rdp::testing::eventually;
using sessions::rdp::testing::read_file;

Json profile_json(profiles::RemoteProfile p) {
    std::string text;
    profiles::write_profile_compact(p, text);
    return Json::parse(text);
}

std::string error_of(const Json& line) { return line.value("ok", true) ? "" : line.value("error", ""); }

TEST(ConnectProfileCommand, StartsOnceThenBringsToFrontAndStartsAgainAfterTheEnd) {
    sessions::rdp::testing::TempDir tmp;
    const fs::path record = tmp.path() / "record";
    fs::create_directories(record);
    velmora::testing::HeadlessHost host({.arguments = {},
                                         .environment = {{"HOME", tmp.path().string()},
                                                         {"VELMORA_RDP_EXECUTABLE", VELMORA_FAKE_FREERDP},
                                                         {"FAKE_FREERDP_RECORD", record.string()},
                                                         {"FAKE_FREERDP_SLEEP_MS", "1200"},
                                                         // no keychain reachable: no stored password
                                                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}}});

    EXPECT_EQ(error_of(host.request("connect_profile")),
              "invalid args `profile` for command `connect_profile`: command connect_profile missing required key "
              "profile");
    profiles::RemoteProfile profile = sessions::rdp::testing::rdp_profile("cmd-1");
    profile.protocol = profiles::ConnectionProtocol::Vnc;
    EXPECT_EQ(error_of(host.request("connect_profile", {{"profile", profile_json(profile)}})), "err.vncEmbeddedOnly");

    profile.protocol = profiles::ConnectionProtocol::Rdp;
    const Json args = {{"profile", profile_json(profile)}};
    const Json started = host.request("connect_profile", args);
    ASSERT_TRUE(started.value("ok", false)) << started.dump();
    EXPECT_TRUE(started["value"].is_null());
    const std::string first_pid = read_file(record / "pid");
    EXPECT_FALSE(first_pid.empty());
    EXPECT_EQ(read_file(record / "stdin"),
              "/v:winhost:3389\n/log-level:INFO\n/t:Office\n/cert:deny\n/size:1600x1000\n-multitransport\n");

    const Json again = host.request("connect_profile", args);
    ASSERT_TRUE(again.value("ok", false)) << again.dump();
    EXPECT_EQ(read_file(record / "pid"), first_pid);

    // Once the client has ended, the waiter has freed the profile and the next connect starts anew.
    ASSERT_TRUE(eventually([&] {
        const fs::path log = tmp.path() / "Library/Application Support/Velmora/logs/cmd-1.log";
        return read_file(log).find("--- Sitzung beendet ") != std::string::npos;
    }));
    ASSERT_TRUE(eventually([&] {
        const Json next = host.request("connect_profile", args);
        return next.value("ok", false) && read_file(record / "pid") != first_pid;
    }));
    std::vector<Json> rest;
    EXPECT_EQ(host.finish(rest), 0);
}

}  // namespace
}  // namespace velmora::shell
