#pragma once
#include "bridge/command.hpp"
#include "monitor/stats_stream.hpp"

namespace tessel::monitor {

// Knobs for tests; the program takes the defaults.
struct MonitorOptions {
    StatsStreamOptions stats;
};

// start_stats_stream.
void register_commands(bridge::CommandTable& table, MonitorOptions options = {});

}  // namespace tessel::monitor
