// What a real server won't do, shown with the scripted fake over pipes.

#include <chrono>
#include <future>

#include "pattern.hpp"
#include "sftp/remote_ops.hpp"
#include "test_util.hpp"

namespace tessel::sftp::testing {
namespace {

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
        {"c-no-size", false, 0},        {"c-\xEF\xBF\xBD-bad-utf8", false, 1},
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

TEST(sftp_fake_server_test, a_write_refused_part_way_fails_with_its_text) {
    auto started = start_fake("write-refused");
    ASSERT_TRUE(started.ok()) << started.error();
    auto st = write_file(**started, "f", random_bytes(10 * 32 * 1024, 3));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Failure: disk full");
}

TEST(sftp_fake_server_test, a_failed_remove_keeps_its_text_over_the_rmdir_that_follows) {
    auto started = start_fake("batches");
    ASSERT_TRUE(started.ok()) << started.error();
    auto st = delete_file(**started, "x");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Failure: remove refused");
}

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
    auto init = std::async(std::launch::async, timed, "silent-init");
    auto request = std::async(std::launch::async, timed, "silent");
    for (auto* f : {&init, &request}) {
        auto [text, took] = f->get();
        EXPECT_EQ(text, "Timeout");
        EXPECT_GE(took, milliseconds(10'000));
        // Generous above: sanitizer builds on a loaded machine start the fake slowly; a doubled
        // time-out would still show.
        EXPECT_LT(took, milliseconds(18'000));
    }
}

}  // namespace
}  // namespace tessel::sftp::testing
