// The one validator of a profile: a fixed list of rules in a fixed order, reporting only the first that
// fails as an error text. It only reads; a profile that passes is used with its texts unchanged.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "profiles/remote_profile.hpp"

namespace velmora::profiles {

// Nothing, or the error text of the first failing rule.
tl::expected<void, std::string> validate_profile(const RemoteProfile& profile);

// The shared-folder rule, also used by the RDP launcher for each drive it passes on.
tl::expected<void, std::string> check_shared_folder(const SharedFolder& folder);

// Why the argument `key` of a command did not give a profile: it is missing, or the reader refused it
// (`message` is then the JSON reader's text). The shell turns either into its invalid-argument text.
struct ProfileArgError {
    bool missing = false;
    std::string message;
};

// The value of `key` ("profile") in a command's argument object, read as a profile from a JSON value.
tl::expected<RemoteProfile, ProfileArgError> read_profile_arg(const nlohmann::json& arguments,
                                                             std::string_view key = "profile");

}  // namespace velmora::profiles
