#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "core/runtime.hpp"
#include "sftp/remote_scratch.hpp"
#include "monitor/commands.hpp"
#include "monitor/stats_stream.hpp"
#include "monitor/step_clock.hpp"
#include "support/bridge_recorder.hpp"
#include "ssh/commands.hpp"
#include "support/test_sshd.hpp"
#include "support/login_gate.hpp"
#include "support/tcp_relay.hpp"

namespace {
using namespace tessel;
using namespace tessel::test;
using namespace std::chrono_literals;
using monitor::stats_stream_loop;
using monitor::StatsStreamTask;

Json stream_args(const SshdInfo& s, const std::string& pass, const std::string& node_id) {
    return Json{{"host", s.host}, {"port", s.port}, {"user", s.user}, {"pass", pass}, {"nodeId", node_id}};
}

StatsStreamTask task_for(const SshdInfo& s, const std::string& pass, bridge::EventSink& events) {
    StatsStreamTask task;
    task.gate = &test::test_login_gate;
    task.server.host = s.host;
    task.server.port = s.port;
    task.server.user = s.user;
    task.server.pass = pass;
    task.node_id = "node-1";
    task.app = &events;
    return task;
}

std::vector<Json> samples(const EventRecorder& events) {
    std::vector<Json> out;
    for (const auto& e : events.events())
        if (e.name == monitor::kStatsEvent) out.push_back(e.payload);
    return out;
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++n;
    return n;
}

// Digits, a point and two digits, as printf's %.2f writes a non-negative number.
bool two_decimals(const std::string& s) {
    const auto dot = s.find('.');
    auto digits = [](std::string_view d) {
        return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return dot != std::string::npos && digits(std::string_view(s).substr(0, dot)) && s.size() == dot + 3 &&
           digits(std::string_view(s).substr(dot + 1));
}

std::vector<std::string> fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string f; in >> f;) out.push_back(f);
    return out;
}

// The server is this machine: its own tools and files, read here without the probes' pipelines.
struct ServerFigures {
    double ram = 0;   // used * 100 / total, from free -m
    double load = 0;  // 1-minute load average
    std::string disk;
    std::string uptime;
    std::string os;

    static ServerFigures now() {
        ServerFigures f;
        std::istringstream free_out(command_output("free -m"));
        std::string line;
        std::getline(free_out, line);
        std::getline(free_out, line);
        const auto mem = fields(line);
        f.ram = std::stod(mem.at(2)) * 100 / std::stod(mem.at(1));
        f.load = std::stod(fields(read_text_file("/proc/loadavg")).at(0));
        std::istringstream df_out(command_output("df -h /"));
        while (std::getline(df_out, line)) {
            const auto cols = fields(line);
            if (!cols.empty() && cols.back() == "/") f.disk = cols.at(4);
        }
        f.uptime = command_output("uptime -p");
        if (!f.uptime.empty() && f.uptime.back() == '\n') f.uptime.pop_back();
        std::istringstream os_release(read_text_file("/etc/os-release"));
        while (std::getline(os_release, line))
            if (line.rfind("PRETTY_NAME=", 0) == 0) {
                f.os = line.substr(12);
                if (f.os.size() >= 2 && f.os.front() == '"') f.os = f.os.substr(1, f.os.size() - 2);
            }
        return f;
    }
};

// Streams through the real dispatcher against a server of the test's own, with the waits on a
// StepClock. At the end the server goes and time runs freely, so every task ends.
struct StreamBench {
    StepClock clock;
    ExtraSshd server;
    CommandBench bench;

    explicit StreamBench(std::vector<std::string> config = {}) : server(config) {
        monitor::MonitorOptions options;
        options.stats.wait = [this](std::chrono::milliseconds d) { clock.wait(d); };
        monitor::register_commands(bench.table, bench.state.pool, options);
    }
    ~StreamBench() {
        server.stop();
        clock.run_free();
        EXPECT_TRUE(runtime::wait_idle(60000)) << "a statistics task did not end";
    }
    const SshdInfo& s() const { return server.info(); }
};

TEST(stats_stream_test, start_answers_null_and_a_sample_matches_the_servers_own_figures) {
    ScopedDataHome data_home;
    StreamBench b;
    const auto before = ServerFigures::now();
    EXPECT_EQ(b.bench.call("start_stats_stream", stream_args(b.s(), b.s().password, "srv7")), "ok: null");
    ASSERT_TRUE(wait_until([&] { return !samples(b.bench.events).empty(); }, 30s));
    const auto after = ServerFigures::now();

    const Json sample = samples(b.bench.events).front();
    std::vector<std::string> keys;
    for (const auto& [key, value] : sample.items()) {
        keys.push_back(key);
        EXPECT_TRUE(value.is_string()) << key;
    }
    // The first cycle after a login measures no round trip: the login's own tail would be in it.
    EXPECT_EQ(keys, (std::vector<std::string>{"node_id", "cpu", "ram", "disk", "uptime", "os"}));
    ASSERT_TRUE(b.clock.wait_for_waiting(1));
    b.clock.tick();
    ASSERT_TRUE(wait_until([&] { return samples(b.bench.events).size() >= 2; }, 30s));
    const Json second = samples(b.bench.events).at(1);
    ASSERT_TRUE(second.contains("latency_ms")) << second;
    // One round trip in ms with one decimal, measured on the stream's connection.
    const std::string latency = second["latency_ms"].get<std::string>();
    ASSERT_TRUE(latency.size() >= 3 && latency[latency.size() - 2] == '.') << latency;
    EXPECT_GE(std::stod(latency), 0.0) << latency;
    EXPECT_EQ(sample["node_id"], "srv7");

    const std::string ram = sample["ram"].get<std::string>();
    const std::string cpu = sample["cpu"].get<std::string>();
    ASSERT_TRUE(two_decimals(ram)) << ram;
    ASSERT_TRUE(two_decimals(cpu)) << cpu;
    EXPECT_NEAR(std::stod(ram), (before.ram + after.ram) / 2, std::abs(before.ram - after.ram) / 2 + 3.0);
    EXPECT_NEAR(std::stod(cpu), (before.load + after.load) / 2, std::abs(before.load - after.load) / 2 + 1.0);
    EXPECT_TRUE(sample["disk"] == before.disk || sample["disk"] == after.disk) << sample["disk"];
    EXPECT_TRUE(sample["uptime"] == before.uptime || sample["uptime"] == after.uptime) << sample["uptime"];
    EXPECT_EQ(sample["os"], before.os);
}

// The figure is one round trip of the link: through a relay that adds 100 ms it is at least that,
// and well short of two (the channel's opening, which sshd answers after its session set-up
// work, is not in it).
TEST(stats_stream_test, the_round_trip_is_the_links_and_the_first_cycle_after_a_login_has_none) {
    ScopedDataHome data_home;
    const auto& s = test_sshd();
    TcpRelay relay(s.port, 100ms);
    EventRecorder events;
    StatsStreamTask task = task_for(s, s.password, events);
    task.server.port = relay.port();
    monitor::StatsStreamOptions options;
    options.wait = [](std::chrono::milliseconds) {};
    stats_stream_loop(task, options, [&] { return samples(events).size() < 3; });
    const auto got = samples(events);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[0].contains("latency_ms")) << got[0];
    for (std::size_t i = 1; i < got.size(); ++i) {
        const double ms = std::stod(got[i].value("latency_ms", std::string("-1")));
        EXPECT_GE(ms, 100.0) << got[i];
        EXPECT_LT(ms, 200.0) << got[i];
    }
}

// A probe that fails on the server (BusyBox's uptime has no -p) shows its field's fallback,
// never the complaint; the others are untouched.
TEST(stats_stream_test, probes_that_exit_with_a_failure_give_their_fields_fallback) {
    ScopedDataHome data_home;
    sftp::testing::RemoteScratch standins{test_sshd()};
    const auto standin = [&](const std::string& name, const std::string& script) {
        const std::string path = standins / name;
        std::ofstream(path) << "#!/bin/sh\n" << script;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec | std::filesystem::perms::others_read |
                                               std::filesystem::perms::group_read);
        standins.give(path);
    };
    standin("uptime", "echo \"uptime: invalid option -- 'p'\" >&2\necho 'BusyBox v1.35.0 multi-call binary.' >&2\nexit 1\n");
    StreamBench b({"SetEnv PATH=" + standins.path() + ":/usr/bin:/bin"});
    EXPECT_EQ(b.bench.call("start_stats_stream", stream_args(b.s(), b.s().password, "srv8")), "ok: null");
    ASSERT_TRUE(wait_until([&] { return !samples(b.bench.events).empty(); }, 30s));
    const Json sample = samples(b.bench.events).front();
    EXPECT_EQ(sample["uptime"], "Desconocido");
    EXPECT_EQ(sample["disk"].get<std::string>().back(), '%') << sample;
    EXPECT_TRUE(two_decimals(sample["cpu"].get<std::string>())) << sample;
    EXPECT_EQ(sample["os"], ServerFigures::now().os);
}

TEST(stats_stream_test, bad_arguments_start_nothing_and_a_wrong_password_starts_no_sample) {
    ScopedDataHome data_home;
    StreamBench b;
    b.clock.run_free();  // the failing task may end as fast as it can
    Json no_node = stream_args(b.s(), b.s().password, "x");
    no_node.erase("nodeId");
    Json bad_port = stream_args(b.s(), b.s().password, "x");
    bad_port["port"] = 70000;
    struct Case {
        const char* name;
        Json args;
        std::string answer;
    };
    const Case cases[] = {
        {"missing nodeId", no_node,
         "error: invalid args `nodeId` for command `start_stats_stream`: command start_stats_stream missing "
         "required key nodeId"},
        {"port out of range", bad_port,
         "error: invalid args `port` for command `start_stats_stream`: invalid value: integer `70000`, expected u16"},
        {"wrong password", stream_args(b.s(), "wrong", "x"), "ok: null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(b.bench.call("start_stats_stream", c.args), c.answer);
    }
    EXPECT_TRUE(runtime::wait_idle(60000));
    EXPECT_TRUE(samples(b.bench.events).empty());
    // Only the wrong-password task connected: seven times.
    EXPECT_TRUE(wait_until([&] { return count_of(b.s().log(), "Failed password for " + b.s().user) == 7; }));
}

TEST(stats_stream_test, the_task_ends_at_its_sixth_consecutive_counted_failure) {
    ScopedDataHome data_home;
    struct Case {
        const char* name;
        std::vector<std::string> config;
        bool right_password;
        std::string log_line;  // one per connection attempt
        std::size_t connections;
    };
    const Case cases[] = {
        // The first attempt is not counted, so seven attempts.
        {"wrong password", {}, false, "Failed password for ", 7},
        // Every reconnect succeeds and every first probe fails: a reconnect resets nothing.
        {"server refusing command channels", {"MaxSessions 0"}, true, "Accepted password for ", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExtraSshd server(c.config);
        const SshdInfo& s = server.info();
        EventRecorder events;
        StepClock clock;
        clock.run_free();
        monitor::StatsStreamOptions options{[&](std::chrono::milliseconds d) {
            clock.wait(d);
            if (clock.requested().size() > 20) server.stop();  // a task that would never end: end it
        }};
        auto task = task_for(s, c.right_password ? s.password : "wrong", events);
        stats_stream_loop(task, options);  // returns when the task ends
        EXPECT_EQ(task.consecutive_failures, 6);
        EXPECT_TRUE(std::holds_alternative<std::string>(task.client));
        EXPECT_EQ(clock.requested(), std::vector<std::chrono::milliseconds>(5, 3000ms));
        EXPECT_TRUE(samples(events).empty());
        EXPECT_TRUE(wait_until([&] { return count_of(s.log(), c.log_line + s.user) == c.connections; }))
            << s.log();
        EXPECT_TRUE(wait_until([&] { return s.connection_pids().empty(); }));
    }
}

TEST(stats_stream_test, only_a_completed_cycle_resets_the_failure_count) {
    ScopedDataHome data_home;
    std::optional<ExtraSshd> server;
    server.emplace();
    const SshdInfo s = server->info();
    const std::uint16_t port = s.port;
    EventRecorder events;
    std::vector<std::size_t> samples_at_wait;
    // Each wait is a point where the test changes the server: gone after the first sample,
    // back after five failures, gone again after the second sample.
    monitor::StatsStreamOptions options{[&](std::chrono::milliseconds d) {
        EXPECT_EQ(d, 3000ms);
        samples_at_wait.push_back(samples(events).size());
        const std::size_t n = samples_at_wait.size();
        if (n == 1 || n == 7) server->stop();
        if (n == 6) {
            server.reset();
            server.emplace(std::vector<std::string>{}, ExtraSshd::Options{port, false});
        }
    }};
    auto task = task_for(s, s.password, events);
    stats_stream_loop(task, options);
    // Sample, five failures (a lost connection, four failed reconnects), sample, then six more
    // failures: twelve waits. Had the second cycle not reset the count, it would have ended
    // after the seventh.
    EXPECT_EQ(samples_at_wait, (std::vector<std::size_t>{1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(samples(events).size(), 2u);
    EXPECT_EQ(task.consecutive_failures, 6);
}

TEST(stats_stream_test, a_start_for_a_running_stream_joins_it_and_another_node_gets_its_own) {
    ScopedDataHome data_home;
    StreamBench b;
    for (const char* node : {"same", "same", "other"})
        ASSERT_EQ(b.bench.call("start_stats_stream", stream_args(b.s(), b.s().password, node)), "ok: null");
    ASSERT_TRUE(b.clock.wait_for_waiting(2));
    EXPECT_EQ(b.s().connection_pids().size(), 2u);
    for (std::size_t period = 1; period <= 2; ++period) {
        b.clock.tick();
        ASSERT_TRUE(wait_until([&] { return samples(b.bench.events).size() >= 2 + 2 * period; }, 30s));
        ASSERT_TRUE(b.clock.wait_for_waiting(2));
    }
    // One sample per period and node: the second start for "same" opened nothing of its own.
    std::map<std::string, int> per_node;
    for (const auto& sample : samples(b.bench.events)) ++per_node[sample["node_id"].get<std::string>()];
    EXPECT_EQ(per_node, (std::map<std::string, int>{{"other", 3}, {"same", 3}}));
    EXPECT_EQ(count_of(b.s().log(), "Accepted password for " + b.s().user), 2u);
}

TEST(stats_stream_test, a_stream_ends_at_its_next_cycle_once_no_page_listens) {
    ScopedDataHome data_home;
    struct Case {
        const char* name;
        bool right_password;  // a wrong one stands for a server that is gone
        std::size_t samples;
        std::string log_line;
        std::size_t logins;  // by the time it ends: no more after the page stopped listening
    };
    const Case cases[] = {
        {"a server that answers", true, 1, "Accepted password for ", 1},
        // The uncounted first attempt and the reconnect, then the wait in which the page goes.
        {"a server that refuses the login", false, 0, "Failed password for ", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamBench b;
        const std::string pass = c.right_password ? b.s().password : "wrong";
        ASSERT_EQ(b.bench.call("start_stats_stream", stream_args(b.s(), pass, "n1")), "ok: null");
        ASSERT_TRUE(b.clock.wait_for_waiting(1));
        b.bench.events.stop_listening(monitor::kStatsEvent);
        b.clock.tick();
        EXPECT_TRUE(runtime::wait_idle(30000)) << "the stream went on";
        EXPECT_EQ(samples(b.bench.events).size(), c.samples);
        EXPECT_TRUE(wait_until([&] { return b.s().connection_pids().empty(); }));
        EXPECT_EQ(count_of(b.s().log(), c.log_line + b.s().user), c.logins);

        // A page that listens again gets a stream afresh.
        b.bench.events.listen_again(monitor::kStatsEvent);
        ASSERT_EQ(b.bench.call("start_stats_stream", stream_args(b.s(), pass, "n1")), "ok: null");
        ASSERT_TRUE(b.clock.wait_for_waiting(1));
        EXPECT_EQ(samples(b.bench.events).size(), 2 * c.samples);
    }
}

TEST(stats_stream_test, the_registry_joins_a_running_stream_and_a_stream_that_left_removes_nothing) {
    monitor::StatsStreamRegistry streams;
    EventRecorder events;
    const monitor::StatsStreamKey a{"h", 22, "u", "p", "n1"};
    const monitor::StatsStreamKey others[] = {
        {"h", 22, "u", "p", "n2"}, {"h", 22, "u", "other pass", "n1"}, {"h", 2222, "u", "p", "n1"},
        {"h2", 22, "u", "p", "n1"}, {"h", 22, "u2", "p", "n1"},
    };
    const auto first = streams.enter(a);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(streams.enter(a), 0u);  // joined
    for (const auto& key : others) EXPECT_NE(streams.enter(key), 0u) << key.host << key.port << key.user << key.node_id;

    EXPECT_TRUE(streams.stay(a, first, events, monitor::kStatsEvent));
    events.stop_listening(monitor::kStatsEvent);
    EXPECT_FALSE(streams.stay(a, first, events, monitor::kStatsEvent));
    EXPECT_FALSE(streams.running(a));

    events.listen_again(monitor::kStatsEvent);
    const auto second = streams.enter(a);
    EXPECT_NE(second, 0u);
    // The stream that left finishes ending: the one started since goes on.
    streams.leave(a, first);
    EXPECT_FALSE(streams.stay(a, first, events, monitor::kStatsEvent));
    EXPECT_TRUE(streams.running(a));
    EXPECT_TRUE(streams.stay(a, second, events, monitor::kStatsEvent));
    streams.leave(a, second);
    EXPECT_FALSE(streams.running(a));
}

TEST(stats_stream_test, waiting_streams_do_not_hold_up_other_commands) {
    ScopedDataHome data_home;
    StreamBench b;
    ssh::register_commands(b.bench.table, b.bench.state.ssh_sessions, b.bench.state.pool);
    // More streams than this machine has cores, all of them parked in their wait.
    const std::size_t streams = 2 * std::thread::hardware_concurrency();
    for (std::size_t i = 0; i < streams; ++i)
        ASSERT_EQ(b.bench.call("start_stats_stream", stream_args(b.s(), b.s().password, "n" + std::to_string(i))),
                  "ok: null");
    ASSERT_TRUE(b.clock.wait_for_waiting(streams, 120s));
    Json args{{"host", b.s().host}, {"port", b.s().port}, {"user", b.s().user}, {"pass", b.s().password},
              {"command", "echo still here"}};
    EXPECT_EQ(b.bench.call("run_ssh_command", args, 30s), "ok: \"still here\\n\"");
}

}  // namespace
