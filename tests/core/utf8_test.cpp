#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf8.hpp"

namespace tessel {
namespace {

const std::string kR = "\xEF\xBF\xBD";

// Byte streams with characters of every length, sequences broken in each way, and bytes that
// never start a character.
const std::vector<std::string> kStreams = {
    "plain ascii",
    "ni\xC3\xB1o \xE2\x82\xAC \xF0\x9F\x98\x80!",
    "\xE2\x82" "a",            // a three-byte character cut short mid-stream
    "\xF0\x9F\x98",            // ... and at the very end
    "\xC3\xC3\xA9",            // a lead byte followed by another character
    "\xE0\x80\x80",            // overlong: never a prefix
    "\xED\xA0\x80",            // a surrogate: never a prefix
    "\xF4\x90\x80\x80",        // above U+10FFFF
    "\x80\xBF\xFF\xFE\xC0\xC1",  // stray continuation bytes and bytes no character uses
    "a\xF0\x9F\x98\x80\x80",   // a whole character and one continuation byte too many
};

std::string in_chunks(const std::string& bytes, const std::vector<std::size_t>& cuts) {
    Utf8Stream stream;
    std::string text;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        text += stream.decode(std::string_view(bytes).substr(from, cut - from));
        from = cut;
    }
    text += stream.decode(std::string_view(bytes).substr(from));
    return text + stream.finish();
}

TEST(utf8_test, a_stream_cut_anywhere_decodes_as_the_whole_would) {
    for (const auto& bytes : kStreams) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        const std::string whole = utf8_lossy(bytes);
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut) EXPECT_EQ(in_chunks(bytes, {cut}), whole) << cut;
        std::vector<std::size_t> every;
        for (std::size_t i = 1; i < bytes.size(); ++i) every.push_back(i);
        EXPECT_EQ(in_chunks(bytes, every), whole) << "byte by byte";
    }
}

TEST(utf8_test, only_an_unfinished_character_is_held_back) {
    struct Case {
        std::string chunk, text;
        bool holding;
    };
    const Case cases[] = {
        {"abc", "abc", false},
        {"ab\xC3", "ab", true},
        {"\xE2\x82", "", true},
        {"\xF0\x9F\x98", "", true},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", false},
        {"a\xFF", "a" + kR, false},
        {"a\xE0\x80", "a" + kR + kR, false},  // E0 80 can never be completed
        {"\x80\x80\x80\x80", kR + kR + kR + kR, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.chunk));
        Utf8Stream stream;
        EXPECT_EQ(stream.decode(c.chunk), c.text);
        EXPECT_EQ(stream.holding(), c.holding);
        EXPECT_EQ(stream.finish(), c.holding ? kR : "");
        EXPECT_FALSE(stream.holding());
    }
}

}  // namespace
}  // namespace tessel
