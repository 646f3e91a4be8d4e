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

// start_stats_stream and remote_convert_file. The conversions lease from pool; the statistics
// streams log in through its gate. pool must outlive the table.
void register_commands(bridge::CommandTable& table, ssh::ConnectionPool& pool, MonitorOptions options = {});

}  // namespace tessel::monitor
