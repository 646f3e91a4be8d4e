// What a real server won't do, shown with the scripted fake over pipes.

#include <malloc.h>

#include <chrono>
#include <future>

#include "pattern.hpp"
#include "files/dir_entry.hpp"
#include "sftp/remote_ops.hpp"
#include "test_util.hpp"

namespace tessel::sftp::testing {
namespace {

// The fake's listing arrives in batches. The expected order takes the batches newest first, each
// in the fake's own order. A missing size reads as 0, and a link to a folder is not a folder. The
// non-UTF-8 name is kept as the server's bytes. No open handles afterwards shows the directory
// handle was closed.
TEST(sftp_fake_server_test, batches_are_collected_newest_first_with_the_type_and_size_rules) {
    auto s = start_fake("batches");
    ASSERT_TRUE(s.ok()) << s.error();
    auto listed = list_dir(**s, "/anything");
    ASSERT_TRUE(listed.ok()) << listed.error();
    struct Want {
        std::string name;
        bool is_dir;
        std::uint64_t size;
    };
    std::vector<Want> want = {
        {"c-no-size", false, 0},        {"c-\xFF-bad-utf8", false, 1},  // the server's bytes, not UTF-8
        {"b-link-to-dir", false, 7},    {"b-no-permissions", false, 5},
        {"a-dir", true, 4096},          {"a-file", false, 10},
    };
    ASSERT_EQ(listed->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((*listed)[i].name, want[i].name) << i;
        EXPECT_EQ((*listed)[i].is_dir, want[i].is_dir) << want[i].name;
        EXPECT_EQ((*listed)[i].size, want[i].size) << want[i].name;
    }
    EXPECT_EQ((*s)->open_handles(), 0u);
}

// An extension counts only when its announced version string is the one the session knows. Without
// announced limits the write size is 32 KiB.
TEST(sftp_fake_server_test, only_the_extension_versions_we_know_are_recognised) {
    auto s = start_fake("batches");
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_TRUE((*s)->extensions().fsync);
    EXPECT_FALSE((*s)->extensions().statvfs);   // announced "1", we know "2"
    EXPECT_FALSE((*s)->extensions().hardlink);  // announced "2", we know "1"
    EXPECT_FALSE((*s)->extensions().limits);
    EXPECT_FALSE((*s)->limits().has_value());
    EXPECT_EQ((*s)->write_size(), 32u * 1024);
}

// The fake announces limits of a 4096-byte packet and one open handle, and refuses reads and
// writes over 1000 bytes. A 10,500-byte file then goes as ten 1000-byte requests and one of 500,
// and must read back identical.
TEST(sftp_fake_server_test, announced_limits_bound_request_sizes_and_open_handles) {
    auto started = start_fake("limits");
    ASSERT_TRUE(started.ok()) << started.error();
    Session& s = **started;
    ASSERT_TRUE(s.limits().has_value());
    EXPECT_EQ(s.limits()->max_packet_length, 4096u);
    EXPECT_EQ(s.limits()->max_open_handles, 1u);
    // The fake refuses any READ or WRITE over 1000 bytes.
    EXPECT_EQ(s.read_size(), 1000u);
    EXPECT_EQ(s.write_size(), 1000u);
    std::string bytes = random_bytes(10'500, 7);
    auto written = write_file(s, "f", bytes);
    ASSERT_TRUE(written.ok()) << written.error();
    auto back = read_file(s, "f");
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_TRUE(*back == bytes);

    // With the single handle held, both a second open and an opendir are refused. Closing the
    // first handle lets a new open succeed.
    auto first = s.open("f", 1);
    ASSERT_TRUE(first.ok()) << first.error();
    auto second = s.open("f", 1);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Limit exceeded: handle limit reached");
    auto dir = s.opendir("/");
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error(), "Limit exceeded: Handle limit reached");
    ASSERT_TRUE(s.close(*first).ok());
    EXPECT_TRUE(s.open("f", 1).ok());
}

// Limits announced as zero fall back to the session's own read and write sizes, and allow more
// than one open handle.
TEST(sftp_fake_server_test, limits_of_zero_leave_sizes_and_handles_unbounded) {
    auto started = start_fake("limits-unset");
    ASSERT_TRUE(started.ok()) << started.error();
    Session& s = **started;
    ASSERT_TRUE(s.limits().has_value());
    EXPECT_EQ(s.read_size(), s.options().read_size);
    EXPECT_EQ(s.write_size(), s.options().write_size);
    auto a = s.open("f", 0x1A);
    auto b = s.open("f", 0x01);
    EXPECT_TRUE(a.ok() && b.ok()) << (a.ok() ? b.error() : a.error());
    EXPECT_EQ(s.open_handles(), 2u);
}

// A path of "pattern:<size>" reads a file of pattern_bytes from the fake. The 3 MiB + 5 file
// crosses many requests, so short or reordered replies must be put back in file order, both in
// memory and through download_file to disk.
TEST(sftp_fake_server_test, short_and_reordered_read_replies_are_reassembled_in_file_order) {
    TempDir dir;
    for (const char* scenario : {"short-reads", "reorder"}) {
        auto started = start_fake(scenario);
        ASSERT_TRUE(started.ok()) << started.error();
        Session& s = **started;
        const std::uint64_t size = 3 * 1024 * 1024 + 5;
        const std::string path = "pattern:" + std::to_string(size);
        auto bytes = read_file(s, path);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        EXPECT_TRUE(*bytes == pattern_bytes(size)) << scenario;

        auto st = download_file(s, path, dir / "down");
        ASSERT_TRUE(st.ok()) << st.error();
        EXPECT_TRUE(read_local(dir / "down") == pattern_bytes(size)) << scenario;
    }
}

// The write is 10 × 32 KiB = 327,680 bytes, which the fake refuses part way through. The error is
// the server's status text.
TEST(sftp_fake_server_test, a_write_refused_part_way_fails_with_its_text) {
    auto started = start_fake("write-refused");
    ASSERT_TRUE(started.ok()) << started.error();
    auto st = write_file(**started, "f", random_bytes(10 * 32 * 1024, 3));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Failure: disk full");
}

// Deleting "x" falls through to an rmdir, and the error kept is the remove's, not the rmdir's.
TEST(sftp_fake_server_test, a_failed_remove_keeps_its_text_over_the_rmdir_that_follows) {
    auto started = start_fake("batches");
    ASSERT_TRUE(started.ok()) << started.error();
    auto st = delete_file(**started, "x");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Failure: remove refused");
}

// A bad reply can fail the start or the first listing, and either error is collected into st.
// 4294967295 is the largest 32-bit length. It is refused against the 262,144-byte (256 KiB) limit.
TEST(sftp_fake_server_test, hostile_replies_fail_the_operation_with_a_clear_text) {
    struct Case {
        std::string scenario;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"not-version", "Unexpected packet"},
        {"huge-packet", "Bad message: the server sent a packet of 4294967295 bytes (limit 262144)"},
        {"truncated", "I/O: end of stream"},
        {"unknown-id", "Unexpected packet"},
        {"lying-name", "Bad message: malformed NAME reply"},
    };
    for (const auto& c : cases) {
        auto started = start_fake(c.scenario);
        Status st = started.ok() ? Status() : fail(started.error());
        if (started.ok()) {
            auto listed = list_dir(**started, "/");
            st = listed.ok() ? Status() : fail(listed.error());
            // A broken session keeps failing with the same text.
            if (!listed.ok()) {
                EXPECT_EQ(list_dir(**started, "/").error(), listed.error()) << c.scenario;
            }
        }
        ASSERT_FALSE(st.ok()) << c.scenario;
        EXPECT_EQ(st.error(), c.expected) << c.scenario;
    }
}

// What the fake holds open, files and directories, as it counts them.
std::uint64_t server_open_handles(Session& s) {
    // The fake reports its count of open handles as the size of the path "open-handles". A failure
    // or a missing size returns all ones, so any check for 0 fails.
    auto attrs = s.stat("open-handles");
    EXPECT_TRUE(attrs.ok()) << attrs.error();
    return attrs.ok() ? attrs->size.value_or(~std::uint64_t{0}) : ~std::uint64_t{0};
}

// Each scenario must leave the session usable with no handle open on either side. That holds when
// the listing ends, when it is stopped at the 4 MiB (4 << 20) bound, and when a READDIR times out
// after 2 s.
TEST(sftp_fake_server_test, a_listing_closes_its_directory_handle_whether_it_ends_or_fails) {
    using namespace std::chrono;
    struct Case {
        std::string scenario;
        std::size_t max_bytes;
        milliseconds request_timeout;
        std::string error_start;  // empty: the listing succeeds
        std::string error_end;
    };
    const std::vector<Case> cases = {
        {"batches", kMaxListingBytes, milliseconds(10'000), "", ""},
        {"endless-dir", std::size_t{4} << 20, milliseconds(10'000), "The listing was stopped after ",
         " entries, at the 4 MiB a listing may take: the server kept sending more"},
        // The READDIR's time-out; the session stays usable, and the CLOSE goes out on it.
        {"stuck-dir", kMaxListingBytes, milliseconds(2'000), "Timeout", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        SessionOptions options;
        options.request_timeout = c.request_timeout;
        auto started = start_fake(c.scenario, options);
        ASSERT_TRUE(started.ok()) << started.error();
        Session& s = **started;
        auto listed = list_dir(s, "/", c.max_bytes);
        if (c.error_start.empty()) {
            EXPECT_TRUE(listed.ok()) << listed.error();
        } else {
            ASSERT_FALSE(listed.ok());
            const std::string& text = listed.error();
            EXPECT_EQ(text.substr(0, c.error_start.size()), c.error_start) << text;
            // Checks that the error text ends with error_end. The size guard keeps compare from
            // being called with a start before the beginning.
            EXPECT_TRUE(text.size() >= c.error_end.size() &&
                        text.compare(text.size() - c.error_end.size(), c.error_end.size(), c.error_end) == 0)
                << text;
        }
        EXPECT_FALSE(s.is_broken());
        EXPECT_EQ(s.open_handles(), 0u);
        EXPECT_EQ(server_open_handles(s), 0u);
    }
}

TEST(sftp_fake_server_test, a_folder_of_a_million_entries_lists_whole) {
    auto started = start_fake("many:1000000");
    ASSERT_TRUE(started.ok()) << started.error();
    // A million entries must list whole under the default listing bound.
    auto listed = list_dir(**started, "/");
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), 1'000'000u);
    // Batches newest first, each in the server's order.
    EXPECT_EQ(listed->front().name, "n0999901");
    EXPECT_EQ(listed->front().size, 999'900u);
    EXPECT_EQ(listed->back().name, "n0000100");
    EXPECT_EQ(listed->back().size, 99u);
    EXPECT_EQ((*started)->open_handles(), 0u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers put their own allocator in place of malloc, so mallinfo2 would not reflect what
// the listing holds.
constexpr bool kOwnAllocator = false;
#else
constexpr bool kOwnAllocator = true;
#endif

// glibc's bytes in use from the arenas plus the bytes in blocks from mmap, so large allocations
// are counted too.
std::size_t heap_in_use() {
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The bound is only as honest as its price per entry: what a listing's answer holds at its
// peak (the entries, their JSON array, its text and the copy of the text that carries it to the
// page, all at once) stays within what the listing counted for those entries, for short names
// (held inside their strings) and long ones.
TEST(sftp_fake_server_test, what_a_listing_counts_per_entry_covers_what_its_answer_holds) {
    if (!kOwnAllocator) GTEST_SKIP() << "the sanitizers' allocator keeps its own books";
    constexpr std::size_t kEntries = 20'000;
    // Names of 0, 24 and 120 bytes cover names short enough to fit inside the string object and
    // names that need their own allocation.
    for (const std::size_t length : {0, 24, 120}) {
        SCOPED_TRACE(length);
        auto started = start_fake("many:" + std::to_string(kEntries) + ":" + std::to_string(length));
        ASSERT_TRUE(started.ok()) << started.error();
        ::malloc_trim(0);
        const std::size_t before = heap_in_use();
        auto listed = list_dir(**started, "/");
        ASSERT_TRUE(listed.ok()) << listed.error();
        ASSERT_EQ(listed->size(), kEntries);
        Json answer = files::serialize_dir_entries(*listed);
        Json envelope{{"ok", true}, {"value", std::move(answer)}};
        const std::string text = dump_json(envelope);
        // A second copy of the text, so that the peak counts the text twice, as when it is carried
        // to the page.
        const std::string carried = text;
        // Measured while the entries, the JSON, its text and the copy are all still alive.
        const std::size_t held = heap_in_use() - before;
        std::size_t counted = 0;
        for (const auto& e : *listed) counted += listing_entry_bytes(e.name);
        // On failure, the message shows the bytes held and counted per entry.
        EXPECT_LE(held, counted) << held / kEntries << " bytes held per entry, " << counted / kEntries
                                 << " counted";
        EXPECT_EQ(Json::parse(carried)["value"].size(), kEntries);
    }
}

TEST(sftp_fake_server_test, a_reply_that_never_comes_times_out_after_ten_seconds) {
    using namespace std::chrono;
    auto timed = [](std::string scenario) {
        auto t0 = steady_clock::now();
        auto started = start_fake(scenario);
        std::string text = started.ok() ? "" : started.error();
        if (started.ok()) {
            auto listed = list_dir(**started, "/");
            text = listed.ok() ? "" : listed.error();
        }
        return std::pair(text, duration_cast<milliseconds>(steady_clock::now() - t0));
    };
    // The two scenarios run at once, so the test waits about ten seconds instead of twenty.
    // silent-init never answers the start, and silent never answers the listing.
    auto init = std::async(std::launch::async, timed, "silent-init");
    auto request = std::async(std::launch::async, timed, "silent");
    for (auto* f : {&init, &request}) {
        auto [text, took] = f->get();
        EXPECT_EQ(text, "Timeout");
        // At least the ten-second time-out, and under 18 s so that a doubled time-out would still
        // fail.
        EXPECT_GE(took, milliseconds(10'000));
        // Generous above: sanitizer builds on a loaded machine start the fake slowly; a doubled
        // time-out would still show.
        EXPECT_LT(took, milliseconds(18'000));
    }
}

}  // namespace
}  // namespace tessel::sftp::testing
