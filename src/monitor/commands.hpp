#pragma once
#include "bridge/command.hpp"
#include "monitor/remote_convert.hpp"
#include "monitor/stats_stream.hpp"

namespace tessel::monitor {

// Knobs for tests; the program takes the defaults.
struct MonitorOptions {
    StatsStreamOptions stats;
    ConvertOptions convert;
};

// start_stats_stream and remote_convert_file.
void register_commands(bridge::CommandTable& table, MonitorOptions options = {});

}  // namespace tessel::monitor
