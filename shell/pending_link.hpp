// PendingLink: the profile id of the last deep link that the page has not taken yet.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace velmora::shell {

struct PendingLink {
    std::mutex mutex;
    std::optional<std::string> id;
};

}  // namespace velmora::shell
