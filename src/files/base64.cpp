/*
 * Encodes and decodes standard padded base64. The decoder is strict: every group but the last must
 * be four alphabet symbols, and the last group may hold at most two '=', only after at least two
 * symbols. Padding is required, and any bits left over in the final symbol must be zero. Failures
 * come back as error results that name the byte and its offset, or the bad length or padding.
 */
#include "files/base64.hpp"

#include <array>
#include <cstdint>

namespace tessel::files {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kPad = '=';
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    // Every byte starts as kInvalid and only the 64 alphabet symbols get their 6-bit values, so
    // '=' also reads as invalid here.
    for (auto& v : table) v = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kDecode = make_decode_table();

Error invalid_symbol(unsigned char byte, std::size_t offset) {
    return fail("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    // Four symbols per started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8 characters.
    out.resize((n + 2) / 3 * 4);
    std::size_t o = 0, i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes, highest first.
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    // A final single byte becomes two symbols and "==", two bytes become three symbols and "=";
    // the zero fill keeps the unused low bits clear, so "M" encodes as "TQ==".
    if (const std::size_t rest = n - i; rest > 0) {
        std::uint32_t v = std::uint32_t{in[i]} << 16;
        if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (n == 0) return std::string();

    // Every group but the last must be four alphabet symbols; only the last may hold padding.
    const std::size_t tail = n % 4 == 0 ? 4 : n % 4;
    // For n = 6, tail is 2 and body is 4; for n = 8, tail is 4 and body is 4, so the last group is
    // always checked on its own.
    const std::size_t body = n - tail;

    std::string out;
    // Room for the body's bytes plus up to three more from the last group.
    out.reserve(body / 4 * 3 + 3);
    for (std::size_t i = 0; i < body; i += 4) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::uint8_t m = kDecode[in[i + k]];
            if (m == kInvalid) return invalid_symbol(in[i + k], i + k);
            v = (v << 6) | m;
        }
        out.push_back(static_cast<char>(v >> 16));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
        out.push_back(static_cast<char>(v & 0xFF));
    }

    std::uint8_t morsels[4] = {0, 0, 0, 0};
    std::size_t symbols = 0;
    std::size_t pads = 0;
    std::size_t first_pad = 0;
    unsigned char last_symbol = 0;
    // Walks the last group, collecting up to four 6-bit values and counting pads, with k counted
    // within the group.
    for (std::size_t k = 0; k < tail; ++k) {
        const unsigned char c = in[body + k];
        if (c == kPad) {
            // Padding can only follow two or three symbols of the group.
            if (k < 2) return invalid_symbol(c, body + k);
            if (pads++ == 0) first_pad = body + k;
            continue;
        }
        if (pads > 0) return invalid_symbol(kPad, first_pad);  // a symbol after padding
        const std::uint8_t m = kDecode[c];
        if (m == kInvalid) return invalid_symbol(c, body + k);
        morsels[symbols++] = m;
        last_symbol = c;
    }
    // One symbol cannot hold a byte, so an input of five characters such as "QUJDR" fails here
    // with length 5.
    if (symbols < 2) return fail("Invalid input length: " + std::to_string(body + symbols));
    // Padding is required: "QUI" (three symbols, no pad) fails here, while "QUI=" passes and
    // decodes to "AB".
    if ((symbols + pads) % 4 != 0) return fail("Invalid padding");

    const std::uint32_t v = (std::uint32_t{morsels[0]} << 18) | (std::uint32_t{morsels[1]} << 12) |
                            (std::uint32_t{morsels[2]} << 6) | morsels[3];
    // Two symbols give 12 bits, enough for one byte; three give 18 bits, two bytes; four give
    // three bytes.
    const std::size_t bytes = symbols * 6 / 8;
    // The bits below the kept bytes must be zero: "QR==" sets bits that "QQ==" leaves clear, so it
    // is rejected.
    const std::uint32_t stray = v & (0xFFFFFFu >> (bytes * 8));
    if (stray != 0) {
        return fail("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                    std::to_string(body + symbols - 1) + ".");
    }
    // Bytes are taken from the top of the 24 bits down, with shifts of 16, 8 and 0.
    for (std::size_t b = 0; b < bytes; ++b) out.push_back(static_cast<char>((v >> (16 - 8 * b)) & 0xFF));
    return out;
}

}  // namespace tessel::files
