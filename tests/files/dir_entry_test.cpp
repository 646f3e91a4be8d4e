#include "files/dir_entry.hpp"

#include <gtest/gtest.h>

namespace tessel::files {
namespace {

std::vector<std::string> names(const std::vector<DirEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

TEST(dir_entry_test, listing_order_puts_directories_first_then_byte_order) {
    struct Case {
        const char* what;
        std::vector<DirEntry> input;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"empty stays empty", {}, {}},
        {"one entry stays", {{"only", false, 3}}, {"only"}},
        {"directory before file", {{"alpha", false, 1}, {"zeta", true, 0}}, {"zeta", "alpha"}},
        {"upper case before lower case", {{"b.txt", false, 0}, {"B.txt", false, 0}}, {"B.txt", "b.txt"}},
        {"digits compared one by one", {{"file2", false, 0}, {"file10", false, 0}}, {"file10", "file2"}},
        {"prefix first", {{"abcd", false, 0}, {"abc", false, 0}}, {"abc", "abcd"}},
        {"non-ASCII after ASCII letters and digits",
         {{"\xC3\xA1rbol", false, 0}, {"zorro", false, 0}, {"9", false, 0}},
         {"9", "zorro", "\xC3\xA1rbol"}},
        {"groups sorted separately",
         {{"b", false, 0}, {"d", true, 0}, {"a", false, 0}, {"c", true, 0}},
         {"c", "d", "a", "b"}},
    };
    for (const auto& c : cases) {
        auto entries = c.input;
        sort_dir_entries(entries);
        EXPECT_EQ(names(entries), c.expected) << c.what;
    }
}

TEST(dir_entry_test, equal_names_keep_the_reading_order) {
    // Names that could not be read all become "\uFFFD", so one listing can hold many equal
    // names, which must keep the server's order. A few hundred entries: a library sort that is
    // not stable leaves short runs in order (insertion sort) but not a listing of this size.
    const std::string replaced = "\xEF\xBF\xBD";
    struct Key {
        bool is_dir;
        std::string name;
    };
    // In listing order: directories, then files by name.
    const std::vector<Key> keys = {{true, replaced}, {false, "a"}, {false, replaced}};
    std::vector<DirEntry> entries;
    std::vector<std::vector<std::uint64_t>> expected(keys.size());
    std::uint32_t mix = 12345;
    for (std::uint64_t i = 0; i < 300; ++i) {
        mix = mix * 1103515245u + 12345u;
        const std::size_t k = (mix >> 16) % keys.size();
        entries.push_back({keys[k].name, keys[k].is_dir, i});  // the size is the reading position
        expected[k].push_back(i);
    }
    sort_dir_entries(entries);
    ASSERT_EQ(entries.size(), 300u);
    std::size_t at = 0;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        std::vector<std::uint64_t> got;
        for (std::size_t n = 0; n < expected[k].size(); ++n, ++at) {
            EXPECT_EQ(entries[at].name, keys[k].name) << "at " << at;
            EXPECT_EQ(entries[at].is_dir, keys[k].is_dir) << "at " << at;
            got.push_back(entries[at].size);
        }
        EXPECT_EQ(got, expected[k]) << "the reading order of the entries named " << keys[k].name
                                    << (keys[k].is_dir ? " (directories)" : " (files)");
    }
}

TEST(dir_entry_test, serialized_entry_has_exactly_the_three_members) {
    const DirEntry big{"n\xC3\xBA" "mero", false, 18446744073709551615ull};
    const Json j = serialize_dir_entry(big);
    EXPECT_EQ(j.size(), 3u);
    EXPECT_EQ(j.at("name"), "n\xC3\xBA" "mero");
    EXPECT_EQ(j.at("is_dir"), false);
    // The full unsigned value, written as a plain integer.
    EXPECT_NE(dump_json(j).find("\"size\":18446744073709551615"), std::string::npos) << dump_json(j);

    EXPECT_EQ(dump_json(serialize_dir_entries({})), "[]");
    const Json list = serialize_dir_entries({{"d", true, 0}, {"f", false, 7}});
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].at("name"), "d");
    EXPECT_EQ(list[0].at("is_dir"), true);
    EXPECT_EQ(list[1].at("size"), 7u);
}

}  // namespace
}  // namespace tessel::files
