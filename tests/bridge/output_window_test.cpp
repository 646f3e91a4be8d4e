#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <thread>

#include "bridge/output_window.hpp"

using tessel::bridge::OutputWindow;
using tessel::bridge::page_length;

namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

}  // namespace

TEST(output_window_test, shuts_at_the_high_mark_and_opens_only_at_the_low_mark) {
    const auto window = OutputWindow::make(100, 40).value();
    OutputWindow& w = *window;
    struct Step {
        const char* what;
        bool charge;
        std::size_t units;
        bool open_after;
        std::size_t outstanding_after;
    };
    const Step steps[] = {
        {"under the high mark", true, 99, true, 99},
        {"at the high mark", true, 1, false, 100},
        {"past it while shut", true, 30, false, 130},
        {"down, still above the low mark", false, 89, false, 41},
        {"at the low mark", false, 1, true, 40},
        {"up again, under the high mark", true, 59, true, 99},
        {"more acknowledged than outstanding", false, 500, true, 0},
    };
    for (const auto& s : steps) {
        if (s.charge)
            w.charge(s.units);
        else
            w.acknowledge(s.units);
        EXPECT_EQ(w.is_open(), s.open_after) << s.what;
        EXPECT_EQ(w.outstanding(), s.outstanding_after) << s.what;
    }
}

TEST(output_window_test, the_wake_up_comes_when_a_shut_window_opens_and_rearm_always_clears_it) {
    const auto window = OutputWindow::make(10, 5).value();
    OutputWindow& w = *window;
    EXPECT_FALSE(readable(w.wake_fd()));
    w.charge(10);
    EXPECT_FALSE(w.rearm());
    EXPECT_FALSE(readable(w.wake_fd()));
    w.acknowledge(4);
    EXPECT_FALSE(readable(w.wake_fd()));  // 6 outstanding: still shut
    w.acknowledge(1);
    EXPECT_TRUE(readable(w.wake_fd()));
    // Open: the wake-up is spent all the same (left set, every later wait would return at
    // once), and the answer tells a reader that saw the window shut to look again.
    EXPECT_TRUE(w.rearm());
    EXPECT_FALSE(readable(w.wake_fd()));
    w.charge(20);
    EXPECT_FALSE(w.rearm());
    EXPECT_FALSE(readable(w.wake_fd()));
}

TEST(output_window_test, a_reset_opens_the_window_with_nothing_outstanding) {
    const auto window = OutputWindow::make(10, 5).value();
    OutputWindow& w = *window;
    w.charge(50);
    w.reset();
    EXPECT_TRUE(w.is_open());
    EXPECT_EQ(w.outstanding(), 0u);
    EXPECT_TRUE(readable(w.wake_fd()));
}

TEST(output_window_test, a_reader_waiting_on_a_shut_window_is_woken_by_an_acknowledgement_from_another_thread) {
    const auto window = OutputWindow::make(10, 0).value();
    OutputWindow& w = *window;
    w.charge(10);
    std::thread page([&] { w.acknowledge(10); });
    // Still shut when rearmed: the opening to come leaves the wake-up set. Already open: the
    // reader looks again instead of waiting.
    if (!w.rearm()) {
        pollfd p{w.wake_fd(), POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 30'000), 1);
    }
    page.join();
    EXPECT_TRUE(w.is_open());
}

TEST(output_window_test, page_length_counts_as_the_page_strings_do) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"abc\r\n", 5},
        {"\xC3\xB1", 1},              // ñ
        {"\xE2\x82\xAC", 1},          // €
        {"\xF0\x9F\x98\x80", 2},      // 😀, a surrogate pair
        {"a\xEF\xBF\xBD" "b", 3},     // U+FFFD, as a lossy decode leaves it
    };
    for (const auto& [text, units] : cases) EXPECT_EQ(page_length(text), units) << text;
}
