/*
 * Checks reply_text, which turns a reply's success or error and its JSON value into either one
 * envelope text or, for an array too long for the slice size, several array texts whose elements,
 * joined in order, give back the value, with the envelope then left empty.
 */
#include <gtest/gtest.h>

#include "shell/reply_text.hpp"

using namespace tessel;
using namespace tessel::shell;

namespace {
Json entries(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back(Json{{"name", "n" + std::to_string(i)}, {"is_dir", i % 2 == 0}, {"size", i}});
    return list;
}
}  // namespace

TEST(reply_text_test, long_lists_go_as_slices_of_the_same_list_and_the_rest_as_one_envelope) {
    struct Case {
        const char* what;
        bool ok;
        Json value;
        std::size_t slice_bytes;
        bool sliced;
    };
    // Only a successful array is sliced: an object far past the size and an error still go as one
    // envelope, and an empty list stays whole even though its envelope is longer than 16.
    const std::vector<Case> cases = {
        {"a short list", true, entries(3), 1024, false},
        {"an empty list", true, Json::array(), 16, false},
        {"a list just under the size", true, entries(1), 1024, false},
        {"a long list", true, entries(500), 1024, true},
        {"a list of one element past the size", true, Json::array({std::string(300, 'x')}), 100, true},
        {"an object past the size", true, Json{{"text", std::string(5000, 'x')}}, 100, false},
        {"an error", false, Json("No such file"), 4, false},
    };
    for (const Case& c : cases) {
        const ReplyText text = reply_text(c.ok, c.value, c.slice_bytes);
        EXPECT_EQ(!text.slices.empty(), c.sliced) << c.what;
        if (!c.sliced) {
            const Json envelope = c.ok ? Json{{"ok", true}, {"value", c.value}} : Json{{"ok", false}, {"error", c.value}};
            EXPECT_EQ(text.envelope, dump_json(envelope)) << c.what;
            continue;
        }
        EXPECT_TRUE(text.envelope.empty()) << c.what;
        Json joined = Json::array();
        for (const std::string& slice : text.slices) {
            const Json part = Json::parse(slice);
            ASSERT_TRUE(part.is_array()) << c.what;
            ASSERT_FALSE(part.empty()) << c.what;
            // A slice passes the size by at most its last element.
            EXPECT_LT(slice.size() - dump_json(part.back()).size() - 2, c.slice_bytes) << c.what;
            for (const Json& e : part) joined.push_back(e);
        }
        // Comparing dumped texts checks both the elements and their order across slices.
        EXPECT_EQ(dump_json(joined), dump_json(c.value)) << c.what;
    }
}
