// Any text given to the profile file reader: it must never crash, leak or misbehave, and a list it
// accepts must come back equal after the pretty writer and the reader again. A profile the text reader
// accepts must also be accepted, with equal fields, by the reader from a parsed value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "profiles/profile_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::profiles;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto one = visit_profile_json(text)) {
        std::string written;
        write_profile_compact(*one, written);
        auto again = visit_profile_json(written);
        if (!again || *again != *one) std::abort();
        const auto value = nlohmann::json::parse(text, nullptr, false);
        if (value.is_discarded()) std::abort();
        auto from_value = profile_from_value(value);
        if (!from_value || *from_value != *one) std::abort();
    }
    if (auto list = read_profile_list_json(text)) {
        std::string written;
        write_profile_list_pretty(*list, written);
        auto again = read_profile_list_json(written);
        if (!again || *again != *list) std::abort();
    }
    return 0;
}
