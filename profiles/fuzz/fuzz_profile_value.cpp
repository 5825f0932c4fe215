// Any JSON value given to the profile argument reader: it must never crash, leak or misbehave, and a
// profile it accepts must come back equal after the compact writer and the reader again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "profiles/profile_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::profiles;
    const auto value = nlohmann::json::parse(data, data + size, nullptr, false);
    if (value.is_discarded()) return 0;
    if (auto profile = profile_from_value(value)) {
        std::string written;
        write_profile_compact(*profile, written);
        auto again = profile_from_value(nlohmann::json::parse(written));
        if (!again || *again != *profile) std::abort();
    }
    return 0;
}
