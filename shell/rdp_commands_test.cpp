// connect_profile through the real command layer in the headless host, with the stand-in client of the
// launch tests as the FreeRDP executable.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/keychain/testing/secret_service_peer.hpp"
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

// A keyring for the hosts that take this process's bus (the first test's host is sent to none).
auto* const g_environment = platform::keychain::testing::ProcessKeychainEnvironment::install(
    platform::keychain::testing::ProcessKeychainEnvironment::Mode::Keyring);

// The host's options: a home in `tmp`, and the stand-in client recording into `record`, running 1.2 s.
velmora::testing::HeadlessHost::Options fake_client_host(const sessions::rdp::testing::TempDir& tmp,
                                                          const fs::path& record,
                                                          std::vector<std::pair<std::string, std::string>> more = {}) {
    fs::create_directories(record);
    more.insert(more.begin(), {{"HOME", tmp.path().string()},
                               {"VELMORA_RDP_EXECUTABLE", VELMORA_FAKE_FREERDP},
                               {"FAKE_FREERDP_RECORD", record.string()},
                               {"FAKE_FREERDP_SLEEP_MS", "1200"}});
    return {.arguments = {}, .environment = std::move(more)};
}

TEST(ConnectProfileCommand, StartsOnceThenBringsToFrontAndStartsAgainAfterTheEnd) {
    sessions::rdp::testing::TempDir tmp;
    const fs::path record = tmp.path() / "record";
    // No keychain reachable: no stored password.
    velmora::testing::HeadlessHost host(
        fake_client_host(tmp, record, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}}));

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

// The launch waits for the keychain and for the client's first 600 ms off the main thread: a command asked
// after the connect is answered before it, and the password saved just before the connect is the one the
// client gets.
TEST(ConnectProfileCommand, TakesThePasswordSavedJustBeforeAndHoldsNoOtherCommandBack) {
    ASSERT_NE(g_environment->peer(), nullptr);
    sessions::rdp::testing::TempDir tmp;
    const fs::path record = tmp.path() / "record";
    velmora::testing::HeadlessHost host(fake_client_host(tmp, record));
    const Json profile = profile_json(sessions::rdp::testing::rdp_profile("cmd-2"));
    host.send({{"id", 1},
               {"cmd", "save_password"},
               {"args", {{"profileId", "cmd-2"}, {"password", "saved just before"}}}});
    host.send({{"id", 2}, {"cmd", "connect_profile"}, {"args", {{"profile", profile}}}});
    host.send({{"id", 3}, {"cmd", "list_profiles"}, {"args", Json::object()}});

    std::vector<long long> order;
    std::map<long long, Json> replies;
    while (order.size() < 3) {
        auto line = host.next_line();
        ASSERT_TRUE(line) << "replies so far: " << order.size();
        if (!line->contains("id")) continue;
        order.push_back((*line)["id"].get<long long>());
        replies[order.back()] = *line;
    }
    EXPECT_EQ(order.back(), 2) << "the connect held back a later command";
    for (long long id : {1, 2, 3}) EXPECT_TRUE(replies[id].value("ok", false)) << replies[id].dump();
    EXPECT_NE(read_file(record / "stdin").find("\n/p:saved just before\n"), std::string::npos)
        << read_file(record / "stdin");
    std::vector<Json> rest;
    EXPECT_EQ(host.finish(rest), 0);
}

// A keychain command asked right after a connect, without waiting for its reply, takes its turn after the
// connect's password reads: the client gets the password stored when Connect was asked, every time.
TEST(ConnectProfileCommand, AKeychainCommandAskedRightAfterLeavesTheConnectsPasswordAlone) {
    ASSERT_NE(g_environment->peer(), nullptr);
    sessions::rdp::testing::TempDir tmp;
    const fs::path record = tmp.path() / "record";
    velmora::testing::HeadlessHost host(fake_client_host(tmp, record));
    const struct {
        const char* command;
        Json (*args)(const std::string& id);
        Json stored_after;  // what load_password gives once both have replied
    } cases[] = {
        {"save_password",
         [](const std::string& id) {
             return Json{{"profileId", id}, {"password", "changed"}};
         },
         "changed"},
        {"forget_password",
         [](const std::string& id) {
             return Json{{"profileId", id}};
         },
         nullptr},
        {"delete_profile",
         [](const std::string& id) {
             return Json{{"id", id}};
         },
         nullptr},
    };
    constexpr int kRounds = 5;
    long long next_id = 100000;
    for (const auto& c : cases) {
        for (int round = 1; round <= kRounds; ++round) {
            const std::string id = std::string("order-") + c.command + "-" + std::to_string(round);
            SCOPED_TRACE(id);
            const std::string stored = "stored " + id;
            ASSERT_TRUE(
                host.request("save_password", {{"profileId", id}, {"password", stored}}).value("ok", false));
            profiles::RemoteProfile profile = sessions::rdp::testing::rdp_profile(id);
            profile.name = id;

            const long long connect_id = next_id++, after_id = next_id++;
            host.send({{"id", connect_id},
                       {"cmd", "connect_profile"},
                       {"args", {{"profile", profile_json(profile)}}}});
            host.send({{"id", after_id}, {"cmd", c.command}, {"args", c.args(id)}});
            std::map<long long, Json> replies;
            while (replies.size() < 2) {
                auto line = host.next_line();
                ASSERT_TRUE(line) << "replies so far: " << replies.size();
                if (line->contains("id")) replies[(*line)["id"].get<long long>()] = *line;
            }
            EXPECT_TRUE(replies[connect_id].value("ok", false)) << replies[connect_id].dump();
            EXPECT_TRUE(replies[after_id].value("ok", false)) << replies[after_id].dump();

            // This round's client has written all it read once its title is there and the last line is whole.
            ASSERT_TRUE(eventually([&] {
                const std::string text = read_file(record / "stdin");
                return text.find("\n/t:" + id + "\n") != std::string::npos && text.ends_with("\n");
            })) << read_file(record / "stdin");
            const std::string text = read_file(record / "stdin");
            const std::size_t last = text.rfind('\n', text.size() - 2);
            EXPECT_EQ(text.substr(last + 1), "/p:" + stored + "\n");
            const Json loaded = host.request("load_password", {{"profileId", id}});
            EXPECT_EQ(loaded.value("value", Json("missing")), c.stored_after) << loaded.dump();
        }
    }
    std::vector<Json> rest;
    EXPECT_EQ(host.finish(rest), 0);
}

}  // namespace
}  // namespace velmora::shell
