/*
 * Draws 16 bytes from getrandom, retrying on interrupts and short reads, and spells each byte as
 * two lowercase hex digits, giving a 32-character token.
 */
#include "core/token.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace tessel {

std::string random_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (errno != EINTR) std::abort();  // the kernel always has randomness for this
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // High nibble first, so the byte 0xA5 becomes "a5".
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

}  // namespace tessel
