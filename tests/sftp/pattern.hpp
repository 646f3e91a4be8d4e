#pragma once
#include <cstdint>
#include <string>

// Bytes that differ from their neighbours and don't repeat on any power-of-two period, so a
// piece delivered at the wrong offset shows.
inline std::uint8_t pattern_byte(std::uint64_t i) {
    return static_cast<std::uint8_t>((i * 131 + (i >> 8) * 7 + (i >> 16)) & 0xFF);
}

inline std::string pattern_bytes(std::uint64_t n) {
    std::string s(n, '\0');
    for (std::uint64_t i = 0; i < n; ++i) s[i] = static_cast<char>(pattern_byte(i));
    return s;
}
