/*
 * Tables media_range over Range header values and file sizes: each row gives the expected kind
 * and, for a Part, the first and last byte offsets, both inclusive.
 */
#include <gtest/gtest.h>

#include "shell/media_range.hpp"

using tessel::shell::media_range;
using Kind = tessel::shell::MediaRange::Kind;

TEST(media_range_test, the_range_a_request_asks_for_within_the_file) {
    struct Case {
        const char* header;
        std::uint64_t size;
        Kind kind;
        std::uint64_t first, last;
    };
    // A suffix counts from the end: bytes=-100 on 1000 bytes gives 900 to 999, and a suffix longer
    // than the file starts at 0. A start at or past the size, a zero suffix or an empty file is
    // Unsatisfiable, while anything not read as one ascending range, including a start too large
    // to parse, falls back to Whole.
    const std::vector<Case> cases = {
        {"", 1000, Kind::Whole, 0, 0},
        {"bytes=0-", 1000, Kind::Part, 0, 999},
        {"bytes=0-99", 1000, Kind::Part, 0, 99},
        {"bytes=500-", 1000, Kind::Part, 500, 999},
        {" bytes=10-20 ", 1000, Kind::Part, 10, 20},
        // A last byte past the end is the end; the media engine asks so for a file's tail.
        {"bytes=900-5000", 1000, Kind::Part, 900, 999},
        {"bytes=-100", 1000, Kind::Part, 900, 999},
        {"bytes=-5000", 1000, Kind::Part, 0, 999},
        // Past a 4 GiB file's 32-bit offsets.
        {"bytes=4294967296-", 4294967396ull, Kind::Part, 4294967296ull, 4294967395ull},
        {"bytes=1000-", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=-0", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},
        // Not understood, so ignored: the whole file.
        {"bytes=5-2", 1000, Kind::Whole, 0, 0},
        {"bytes=0-1,5-6", 1000, Kind::Whole, 0, 0},
        {"items=0-1", 1000, Kind::Whole, 0, 0},
        {"bytes=a-b", 1000, Kind::Whole, 0, 0},
        {"bytes=-", 1000, Kind::Whole, 0, 0},
        {"bytes=99999999999999999999999-", 1000, Kind::Whole, 0, 0},
    };
    for (const Case& c : cases) {
        const auto r = media_range(c.header, c.size);
        EXPECT_EQ(r.kind, c.kind) << c.header;
        // Offsets are compared only for Part; for the other kinds their values are not checked.
        if (c.kind == Kind::Part) {
            EXPECT_EQ(r.first, c.first) << c.header;
            EXPECT_EQ(r.last, c.last) << c.header;
        }
    }
}
