#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "bridge/output_window.hpp"
#include "core/input_queue.hpp"
#include "core/stop_signal.hpp"

namespace {
using namespace tessel;

// While it lives, the process may open no further descriptor: the soft limit sits at the lowest
// free number, as in a program that has used up its share.
class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        const int lowest_free = ::dup(0);
        EXPECT_GE(lowest_free, 0);
        ::close(lowest_free);
        rlimit tight = saved_;
        tight.rlim_cur = static_cast<rlim_t>(lowest_free);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    }
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

// Each thing that waits on a wake-up descriptor fails to be made, with a text saying which and
// why, when the system has none to give; once it has, each is made.
TEST(wake_fd_test, a_wait_that_gets_no_descriptor_fails_to_be_made_with_the_reason) {
    struct Case {
        const char* what;
        std::function<std::string()> make;  // the error text, or "" when made
        std::string error;
    };
    const std::string full = "Too many open files (os error 24)";
    const std::vector<Case> cases = {
        {"a terminal's input queue",
         [] {
             auto q = make_input_queue();
             return q.ok() ? std::string() : q.error();
         },
         "Could not create the wake-up descriptor of a terminal's input queue: " + full},
        {"a terminal's output window",
         [] {
             auto w = bridge::OutputWindow::make(10, 4);
             return w.ok() ? std::string() : w.error();
         },
         "Could not create the wake-up descriptor of a terminal's output window: " + full},
        {"a login's stop",
         [] {
             auto s = StopSignal::make("an SSH login");
             return s.ok() ? std::string() : s.error();
         },
         "Could not create the wake-up descriptor of an SSH login: " + full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        {
            NoFreeDescriptors none;
            error = c.make();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(c.make(), "");
    }
}

TEST(wake_fd_test, a_stop_stays_readable_once_given) {
    auto made = StopSignal::make("a test");
    ASSERT_TRUE(made.ok()) << made.error();
    StopSignal& stop = **made;
    EXPECT_FALSE(stop.stopped());
    stop.stop();
    EXPECT_TRUE(stop.stopped());
    stop.stop();
    EXPECT_TRUE(stop.stopped());
}

}  // namespace
