#pragma once
// The statistics stream behind a server's dashboard: a task of its own, holding the credentials
// and one SSH connection, that probes the server every few seconds and emits each sample as
// "stats-data". It reconnects after a failure and ends after six consecutive ones, or before a
// cycle once no page listens to "stats-data". A start for a server and node whose stream is
// running joins that stream.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/events.hpp"
#include "core/server_login.hpp"
#include "monitor/stats_stream_registry.hpp"
#include "ssh/ssh_client.hpp"

namespace tessel::monitor {

inline constexpr char kStatsEvent[] = "stats-data";
inline constexpr std::chrono::seconds kStatsInterval{3};
// The task ends when this many failures in a row have been counted.
inline constexpr std::int32_t kStatsFailureLimit = 6;
inline constexpr char kConnectionLost[] = "Connection lost";

struct StatsProbe {
    std::string_view command;
    std::string_view fallback;  // the first probe has none: its failure means a lost connection
};

// ram, cpu, disk, uptime, os: run in this order every cycle, each sent exactly as written.
inline constexpr std::array<StatsProbe, 5> stats_probes{{
    {R"probe(free -m | awk 'NR==2{printf "%.2f", $3*100/$2 }')probe", ""},
    {R"probe(top -bn1 | grep load | awk '{printf "%.2f", $(NF-2)}')probe", "0.00%"},
    {R"probe(df -h / | awk '$NF=="/"{printf "%s", $5}')probe", "0%"},
    {R"probe(uptime -p)probe", "Desconocido"},
    {R"probe(cat /etc/os-release | grep PRETTY_NAME | cut -d'"' -f2)probe", "Linux"},
}};

struct StatsStreamOptions {
    // The wait between cycles; tests put a clock of their own here.
    std::function<void(std::chrono::milliseconds)> wait;
};

// What one running stream owns, alone and for its whole life.
struct StatsStreamTask {
    ServerLogin server;
    std::string node_id;
    bridge::EventSink* app = nullptr;  // outlives every task (the program's event hub)
    ssh::StartupGate* gate = nullptr;  // the program's login gate, which outlives every task
    // The live connection, or the text of the last failure while there is none.
    std::variant<std::string, ssh::SshClient> client;
    std::int32_t consecutive_failures = 0;
};

// Leaves stats_stream_loop running on a task of its own, registered in streams, which it leaves
// when it ends; or, when streams holds a stream for the same server and node, joins that one
// and starts nothing.
void start_stats_stream(StatsStreamTask task, std::shared_ptr<StatsStreamRegistry> streams,
                        StatsStreamOptions options = {});

// Runs the stream until the sixth consecutive counted failure, or until go_on, asked before
// every cycle, answers false; then returns.
void stats_stream_loop(StatsStreamTask& task, const StatsStreamOptions& options = {},
                       const std::function<bool()>& go_on = {});

}  // namespace tessel::monitor
