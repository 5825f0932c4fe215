// The one way JSON becomes text on its way to a page or a peer: compact, and never failing on text that is
// not UTF-8 (each invalid byte becomes U+FFFD). Native texts come from files, ptys and remote programs, so
// a payload may carry any bytes; a page must still get its event or reply.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velmora::platform::shell {

inline std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velmora::platform::shell
