/*
 * Checks the three failure texts of read_profile_command_arg (missing key, missing field, wrong
 * type), each naming the command and key. It also checks that a complete profile reads, including
 * its certificate mode.
 */
#include "shell/profile_arg.hpp"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

// Only the command and parsed arguments are set; the reply is left as default, since no reply is
// sent here.
Invoke request_with(const char* args) {
    Invoke request;
    request.command = "save_profile";
    request.args = Json::parse(args);
    return request;
}

TEST(ProfileCommandArg, InvalidArgumentTextsNameCommandKeyAndReason) {
    struct Case {
        const char* args;
        std::string expected;
    };
    // In the first case the object carries "profileId" instead, so the key "profile" itself is
    // missing.
    const Case cases[] = {
        {R"({"profileId":"x"})", invalid_argument_text("save_profile", "profile",
                                                       missing_key_reason("save_profile", "profile"))},
        {R"({"profile":{"id":"p","name":"n"}})",
         "invalid args `profile` for command `save_profile`: missing field `host`"},
        {R"({"profile":"p"})",
         "invalid args `profile` for command `save_profile`: invalid type: string \"p\", expected struct RemoteProfile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto read = read_profile_command_arg(request_with(c.args), "profile");
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.expected);
    }
    // "protocol" is absent here and the read still succeeds. The object form {"tofu":null} of
    // certificateMode reads as Tofu.
    const auto read = read_profile_command_arg(
        request_with(R"({"profile":{"id":"p","name":"n","host":"h","username":"","domain":"","rdpTcpPort":1,)"
                     R"("rdpUdpPort":1,"udpPreferred":false,"clipboard":false,"audio":false,)"
                     R"("certificateMode":{"tofu":null},"updatedAt":""}})"),
        "profile");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->certificate_mode, profiles::CertificateMode::Tofu);
}

}  // namespace
}  // namespace velmora::shell
