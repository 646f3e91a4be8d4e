// A statistics stream whose network goes silent in the middle: the lost connection is found by
// the inactivity rule, the reconnects fail, and the task ends at its sixth counted failure,
// leaving no thread or descriptor behind.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "monitor/commands.hpp"
#include "support/bridge_recorder.hpp"
#include "ssh/commands.hpp"
#include "support/process_figures.hpp"
#include "support/tcp_relay.hpp"
#include "support/test_sshd.hpp"

namespace {
using namespace tessel;
using namespace tessel::test;
using namespace std::chrono;

std::size_t samples(const EventRecorder& events) {
    std::size_t n = 0;
    for (const auto& e : events.events()) n += e.name == monitor::kStatsEvent;
    return n;
}

TEST(stats_cut_test, a_network_cut_mid_stream_ends_the_task_at_its_sixth_failure_and_leaves_nothing) {
    ScopedDataHome data_home;
    ExtraSshd server;
    const SshdInfo& s = server.info();
    CommandBench bench;
    ssh::register_commands(bench.table, bench.state.ssh_sessions, bench.state.pool);

    // The line is cut at the first wait, right after the first sample; the waits themselves
    // pass at once so that only the network sets the pace.
    std::mutex mutex;
    std::vector<milliseconds> waits;
    std::optional<TcpRelay> proxy;
    steady_clock::time_point cut_at;
    std::size_t samples_at_cut = 0;
    monitor::MonitorOptions options;
    options.stats.wait = [&](milliseconds d) {
        std::lock_guard lock(mutex);
        waits.push_back(d);
        if (waits.size() == 1) {
            samples_at_cut = samples(bench.events);
            proxy->cut();
            cut_at = steady_clock::now();
        }
    };
    monitor::register_commands(bench.table, bench.state.pool, options);

    const Json direct{{"host", s.host}, {"port", s.port}, {"user", s.user}, {"pass", s.password}};
    ASSERT_EQ(bench.call("validate_ssh", direct), "ok: true");
    const auto before = test::settled_figures();

    proxy.emplace(s.port);
    Json through = direct;
    through["port"] = proxy->port();
    through["nodeId"] = "cut-node";
    ASSERT_EQ(bench.call("start_stats_stream", through), "ok: null");
    ASSERT_TRUE(runtime::wait_idle(60000)) << "the statistics task did not end";
    const auto ended_at = steady_clock::now();

    std::lock_guard lock(mutex);
    EXPECT_EQ(samples_at_cut, 1u);
    EXPECT_EQ(samples(bench.events), 1u);
    // One wait after the sample and one after each of the first five failures; none after the
    // sixth, which ends the task.
    EXPECT_EQ(waits, std::vector<milliseconds>(6, milliseconds(3000)));
    // The silent connection is given up by the 5-second rule; the refused reconnects take no time.
    EXPECT_GE(ended_at - cut_at, seconds(5));
    EXPECT_LT(ended_at - cut_at, seconds(9));
    EXPECT_EQ(proxy->connections(), 1);

    proxy.reset();  // its own ends of the cut connection go with it
    const auto after = settled_figures();
    EXPECT_EQ(after.threads, before.threads) << "before: " << before << "; after: " << after;
    EXPECT_EQ(after.fds, before.fds) << "before: " << before << "; after: " << after;
    EXPECT_TRUE(wait_until([&] { return s.connection_pids().empty(); }));
}

}  // namespace
