// start_vnc_session through the real command layer in the headless host: its argument, its answers, and a
// bridge that works from the URL it gives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "profiles/profile_json.hpp"
#include "sessions/vnc/vnc_test_support.hpp"
#include "tests/tools/headless_client.hpp"

namespace velmora::shell {
namespace {

using Json = nlohmann::json;
using namespace sessions::vnc::testing;

// Builds the `profile` argument by writing a RemoteProfile with the compact profile writer and
// parsing the result, so the command receives the JSON shape the profile code produces.
Json profile_json(const std::string& id, profiles::ConnectionProtocol kind, std::uint16_t port) {
    profiles::RemoteProfile p;
    p.id = id;
    p.name = "VNC test";
    p.protocol = kind;
    p.host = "127.0.0.1";
    p.vnc_port = port;
    std::string text;
    profiles::write_profile_compact(p, text);
    return Json::parse(text);
}

// Gives an empty string when `ok` is absent or true; otherwise gives the `error` text, or an empty
// string if that is missing.
std::string error_of(const Json& line) { return line.value("ok", true) ? "" : line.value("error", ""); }

TEST(StartVncSessionCommand, StartsABridgeFromTheVncWindow) {
    RawListener server;
    velmora::testing::HeadlessHost host;
    const std::string window = "vnc-abc";

    // A request with no `profile` key fails while its argument is read, before any session code
    // runs.
    auto missing = host.request("start_vnc_session", Json::object(), window);
    EXPECT_EQ(error_of(missing),
              "invalid args `profile` for command `start_vnc_session`: command start_vnc_session missing required "
              "key profile");
    auto rdp = host.request("start_vnc_session",
                            {{"profile", profile_json("abc", profiles::ConnectionProtocol::Rdp, 0)}}, window);
    EXPECT_EQ(error_of(rdp), "err.vncProfileRequired");

    auto started = host.request(
        "start_vnc_session", {{"profile", profile_json("abc", profiles::ConnectionProtocol::Vnc, server.port())}},
        window);
    ASSERT_TRUE(started.value("ok", false)) << started.dump();
    const Json& reply = started["value"];
    ASSERT_TRUE(reply.is_object() && reply.size() == 1) << reply.dump();
    std::smatch m;
    std::string url = reply.value("websocketUrl", "");
    ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(ws://127\.0\.0\.1:([0-9]+)(/\?token=[0-9a-f]{64}))"))) << url;

    // The first bridge is still open, so a second start from the same window is refused.
    auto again = host.request(
        "start_vnc_session", {{"profile", profile_json("abc", profiles::ConnectionProtocol::Vnc, server.port())}},
        window);
    EXPECT_EQ(error_of(again), "err.vncAlreadyRunning");

    PageClient page;
    // Group 1 is the port and group 2 is the path with its 64-hex-digit token; the page connects
    // with them, and then the bridge's connection to the test listener is accepted.
    ASSERT_TRUE(page.open(static_cast<std::uint16_t>(std::stoi(m[1].str())), m[2].str()));
    auto vnc = server.accept();
    ASSERT_TRUE(vnc.connected());
    // The 13 bytes sent as a binary frame arrive unchanged at the VNC end.
    ASSERT_TRUE(page.send_binary("from the page"));
    EXPECT_EQ(vnc.read(13).bytes, "from the page");
}

}  // namespace
}  // namespace velmora::shell
