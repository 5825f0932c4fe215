// The byte stream of the flood program and a hash to compare what arrived with what was printed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::testing_support {

// xorshift64*: every byte value, fast enough not to be what a measurement measures.
class FloodStream {
public:
    explicit FloodStream(std::uint64_t seed) : state_(seed * 2654435761u + 88172645463325252ull) {}
    void fill(std::uint8_t* out, std::size_t n) {
        for (std::size_t i = 0; i < n; i += 8) {
            state_ ^= state_ >> 12;
            state_ ^= state_ << 25;
            state_ ^= state_ >> 27;
            std::uint64_t v = state_ * 2685821657736338717ull;
            for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
    }

private:
    std::uint64_t state_;
};

// FNV-1a, 64 bits, fed in pieces.
struct Fnv1a {
    std::uint64_t value = 14695981039346656037ull;
    std::uint64_t count = 0;
    void add(const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) value = (value ^ p[i]) * 1099511628211ull;
        count += n;
    }
};

}  // namespace velmora::testing_support
