// Prints COUNT bytes of a seeded pseudo-random stream to its standard output, a terminal put into raw
// mode first so that the bytes pass unchanged: `flood SEED COUNT`. The stream is flood_byte_stream's.
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "sessions/terminal/testdata/flood_stream.hpp"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    termios mode;
    if (::tcgetattr(1, &mode) == 0) {
        ::cfmakeraw(&mode);
        ::tcsetattr(1, TCSANOW, &mode);
    }
    velmora::testing_support::FloodStream stream(std::strtoull(argv[1], nullptr, 10));
    std::uint64_t left = std::strtoull(argv[2], nullptr, 10);
    std::uint8_t buf[65536];
    while (left > 0) {
        std::size_t n = left < sizeof buf ? static_cast<std::size_t>(left) : sizeof buf;
        stream.fill(buf, n);
        for (std::size_t off = 0; off < n;) {
            ssize_t w = ::write(1, buf + off, n - off);
            if (w <= 0) return 1;
            off += static_cast<std::size_t>(w);
        }
        left -= n;
    }
    return 0;
}
