/*
 * Rewrites UTF-8 per code point: each character `replace` picks becomes the byte `with`; other
 * characters and undecodable bytes are copied.
 */
#include "sessions/rdp/char_replace.hpp"

#include "profiles/utf8.hpp"

namespace velmora::sessions::rdp {

std::string replace_characters(std::string_view text, bool (*replace)(char32_t), char with) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto cp = profiles::decode_utf8_at(text, pos);
        // An undecodable byte advances by one, so bad input never stalls the loop.
        const std::size_t length = cp ? cp->length : 1;
        if (cp && replace(cp->value)) {
            out += with;
        } else {
            out.append(text.substr(pos, length));
        }
        pos += length;
    }
    return out;
}

}  // namespace velmora::sessions::rdp
