/*
 * Tests the padded, strict base64 codec: encoding against known vectors, round trips over many
 * lengths and all byte values, and the exact error text that decoding gives for each kind of
 * malformed input.
 */
#include "files/base64.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tessel::files {
namespace {

TEST(base64_test, encoding_always_pads) {
    // Each case is also decoded back, so encoder and decoder are checked against each other.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
        {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\x00", 3), "+/8A"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes), text);
        auto back = base64_decode(text);
        ASSERT_TRUE(back.ok()) << text << ": " << back.error();
        EXPECT_EQ(*back, bytes) << text;
    }
}

TEST(base64_test, every_byte_value_and_length_round_trips) {
    std::mt19937 rng(7);
    // Lengths 0 to 69 cover every remainder mod 3 many times, and the fixed seed keeps the bytes
    // the same on every run.
    for (std::size_t len = 0; len < 70; ++len) {
        std::string bytes(len, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng() & 0xFF);
        const auto text = base64_encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        auto back = base64_decode(text);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, bytes);
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(*base64_decode(base64_encode(all)), all);
}

TEST(base64_test, strict_decoding_refuses_with_the_decoder_texts) {
    // Stray bits: with one byte out, only the top two bits of the second symbol count, so "h" (33,
    // binary 100001) leaves a one in the low bits, whereas "g" (32) does not. With two bytes out,
    // "9" (61, binary 111101) fails the same way.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // whitespace and foreign characters, offsets from 0
        {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
        {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
        {" Zm9v", "Invalid symbol 32, offset 0."},
        {"Zm9v\r\n", "Invalid symbol 13, offset 4."},
        {"Zm9vYm\tF", "Invalid symbol 9, offset 6."},
        {"Zm-v", "Invalid symbol 45, offset 2."},
        {"Zm_v", "Invalid symbol 95, offset 2."},
        {"Zm9v\xC3\xA1", "Invalid symbol 195, offset 4."},
        // "=" where padding cannot stand
        {"=", "Invalid symbol 61, offset 0."},
        {"====", "Invalid symbol 61, offset 0."},
        {"Z===", "Invalid symbol 61, offset 1."},
        {"Zg==Zm8=", "Invalid symbol 61, offset 2."},
        {"Zm8=Zm8=", "Invalid symbol 61, offset 3."},
        {"Zg=a", "Invalid symbol 61, offset 2."},
        {"Zm9v=", "Invalid symbol 61, offset 4."},
        {"Zm9=v", "Invalid symbol 61, offset 3."},
        // a last group of one symbol
        {"Z", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        {"Zm9vYmFyZ", "Invalid input length: 9"},
        // padding missing, short or too long
        {"Zg", "Invalid padding"},
        {"Zm8", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zm9vZg", "Invalid padding"},
        // stray bits in the last symbol
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {"Zm9vZm9=", "Invalid last symbol 57, offset 6."},
        {"/w==", ""},  // 0xFF: only the two high bits of "w" are used
        {"//==", "Invalid last symbol 47, offset 1."},
    };
    // An empty expected text marks input that must be accepted, so only the rejected cases have
    // their message compared.
    for (const auto& [text, expected] : cases) {
        auto r = base64_decode(text);
        if (expected.empty()) {
            EXPECT_TRUE(r.ok()) << text;
            continue;
        }
        ASSERT_FALSE(r.ok()) << "accepted: " << text;
        EXPECT_EQ(r.error(), expected) << text;
    }
}

}  // namespace
}  // namespace tessel::files
