#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_text.hpp"

namespace tessel {
namespace {

// The UTF-8 bytes of U+FFFD, which the reader yields for a surrogate escape it can map neither to
// a byte nor to a pair.
const std::string kR = "\xEF\xBF\xBD";

// A name's bytes, the JSON string the page receives for them, and back.
TEST(json_text_test, names_that_are_not_utf8_cross_as_escapes_and_come_back_as_their_bytes) {
    struct Case {
        std::string what;
        std::string bytes;
        std::string text;  // the JSON string literal, quotes included
    };
    const std::vector<Case> cases = {
        {"ASCII", "notes.txt", R"("notes.txt")"},
        {"empty", "", R"("")"},
        {"valid UTF-8 stays as it is", "Stra\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80", "\"Stra\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"a real U+FFFD is a character like any other", kR + ".txt", "\"" + kR + ".txt\""},
        {"Latin-1", "Stra\xDF" "e.txt", R"("Stra\udcdfe.txt")"},
        {"two bytes no character uses", "bad-\xFF\xFE", R"("bad-\udcff\udcfe")"},
        {"UTF-8 that spells an escape is text", R"(\udcdf)", R"("\\udcdf")"},
        {"a three-byte lone surrogate is not UTF-8", "\xED\xB3\x9F", R"("\udced\udcb3\udc9f")"},
        {"a three-byte high surrogate", "a\xED\xA0\x80" "b", R"("a\udced\udca0\udc80b")"},
        {"overlong slash", "\xC0\xAF", R"("\udcc0\udcaf")"},
        {"overlong three-byte", "\xE0\x80\xAF", R"("\udce0\udc80\udcaf")"},
        {"cut short before a letter", "\xE2\x82" "a", R"("\udce2\udc82a")"},
        {"cut short at the end", "x\xF0\x9F\x98", R"("x\udcf0\udc9f\udc98")"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
        {"a whole character then a stray continuation", "\xF0\x9F\x98\x80\x80", "\"\xF0\x9F\x98\x80\\udc80\""},
        {"a lead byte before another character", "\xC3\xC3\xA9", "\"\\udcc3\xC3\xA9\""},
        {"escapes as nlohmann writes them", "q\"b\\s/\b\f\n\r\t\x01\x1F\x7F",
         R"("q\"b\\s/\b\f\n\r\t\u0001\u001f)" "\x7F\""},
        {"NUL", std::string("a\0b", 3), R"("a\u0000b")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The writer must produce this exact text, and reading that text must give back the
        // original bytes.
        EXPECT_EQ(write_json_text(Json(c.bytes)), c.text);
        const Json back = read_json_text(c.text);
        ASSERT_TRUE(back.is_string()) << c.text;
        EXPECT_EQ(back.get<std::string>(), c.bytes);
        // Inside records as well: keys and nested values.
        const Json record{{"name", c.bytes}, {c.bytes, Json::array({c.bytes, 1})}};
        EXPECT_EQ(read_json_text(write_json_text(record)), record);
    }
}

// What the page may send that the core never wrote.
TEST(json_text_test, surrogate_escapes_read_as_pairs_bytes_or_replacement) {
    struct Case {
        std::string what;
        std::string text;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"upper-case hex", R"("\uDCDF")", "\xDF"},
        {"a pair is one character", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {"a pair whose second half lies in the byte range", R"("\ud83d\udc80")", "\xF0\x9F\x92\x80"},
        {"a lone high surrogate", R"("\ud800x")", kR + "x"},
        {"a lone high surrogate at the end", R"("\ud800")", kR},
        {"a high surrogate before an escaped byte that is a pair", R"("\ud800\ud800\udc80")", kR + "\xF0\x90\x82\x80"},
        {"a high surrogate before an ordinary escape", R"("\ud800\u0041")", kR + "A"},
        {"a low surrogate below the byte range", R"("\udc7f")", kR},
        {"a low surrogate above the byte range", R"("\udd00\udfff")", kR + kR},
        {"escaped bytes that spell UTF-8 are those bytes", R"("caf\udcc3\udca9")", "caf\xC3\xA9"},
        {"a BMP escape", R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json back = read_json_text(c.text);
        // Stops this case before get<std::string> is called on a value that is not a string.
        ASSERT_TRUE(back.is_string()) << c.text;
        EXPECT_EQ(back.get<std::string>(), c.bytes);
    }
}

// Every text without surrogate escapes (all the page sent before) reads as nlohmann reads it,
// values, kinds and key order alike, and every value without bytes outside UTF-8 is written as
// nlohmann writes it.
TEST(json_text_test, texts_without_escaped_bytes_read_and_write_as_nlohmann_does) {
    // Invalid texts are included because rejection must agree as well: both readers must return a
    // discarded value.
    const std::vector<std::string> texts = {
        R"({"host":"127.0.0.1","port":2222,"user":"u","pass":"p\"w","path":"/tmp/x"})",
        R"({"b":1,"a":2,"b":3})",
        R"( [ 1 , -1 , 0 , -0 , 1.5 , -2.25e-3 , 1E3 , 18446744073709551615 , 18446744073709551616 , 9223372036854775808 , -9223372036854775809 ] )",
        "\t\n\r{\"nested\":{\"list\":[[],{},[{}],true,false,null]}}\r\n",
        R"("\/\b\f\n\r\t\"\\\u0000\u00e9")",
        "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"",
        "{}", "[]", "0", "true", "null", "\"\"", "22.5", "1e400",
        // not JSON
        "", "   ", "{", "[", "[1,]", R"({"a":1,})", "01", "1 2", "tru", "nul", "nulls", "-", "1.", ".5", "+1",
        R"("a)", "\"\x01\"", "\"\xFF\"", "\"\xED\xB3\x9F\"", "\"\xC0\xAF\"", R"({"a"})", R"({"a":})", "[1 2]", "'a'",
        R"("\x")", R"("\u12")", R"("\u12g4")", R"({1:2})", "[1]]", "{}{}", "\"a\"\"b\"",
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        const Json ours = read_json_text(t);
        // With exceptions disabled, nlohmann returns a discarded value instead of throwing on bad
        // input.
        const Json theirs = Json::parse(t, nullptr, false);
        ASSERT_EQ(ours.is_discarded(), theirs.is_discarded());
        if (theirs.is_discarded()) continue;
        EXPECT_EQ(ours, theirs);
        // Comparing dumps as well catches differences that == can let through, such as the kind a
        // number was read as or the order of keys.
        EXPECT_EQ(ours.dump(), theirs.dump());
        EXPECT_EQ(write_json_text(theirs), theirs.dump());
    }
    // These values exercise double printing, negative zero, the largest unsigned integer and a DEL
    // byte. The DEL byte is valid UTF-8, so it must stay unescaped.
    const Json values{{"f", 0.1}, {"g", -0.0}, {"h", 1e300}, {"u", 18446744073709551615ULL}, {"i", -5},
                      {"s", "\xE2\x82\xAC\x7F"}, {"z", Json::array({nullptr, true, Json::object()})}};
    EXPECT_EQ(write_json_text(values), values.dump());
}

// A page that sends a deeply nested value gets its answer (the argument is missing), and the
// thread that reads it is not brought down on the way.
TEST(json_text_test, deep_nesting_is_read_without_recursion) {
    const std::size_t depth = 100'000;
    // 100,000 opening brackets followed by as many closing ones form one valid array of that
    // depth.
    const std::string text = std::string(depth, '[') + std::string(depth, ']');
    const Json deep = read_json_text(text);
    ASSERT_TRUE(deep.is_array());
    // The same brackets left unclosed must be rejected as discarded rather than bringing the
    // reading thread down.
    EXPECT_TRUE(read_json_text(std::string(depth, '[')).is_discarded());
}

}  // namespace
}  // namespace tessel
