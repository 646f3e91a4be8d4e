#pragma once
// One statistics sample of a server, as the dashboard receives it.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tessel::monitor {

struct StatsPayload {
    std::string node_id;
    std::string cpu;
    std::string ram;
    std::string disk;
    std::string uptime;
    std::string os;
    // One SSH round trip of this cycle in milliseconds ("0.4"); empty when it was not measured.
    std::string latency_ms;
    // Set when the account runs no commands: what the server said instead (maybe nothing).
    std::optional<std::string> refused;
};

// {"node_id", "cpu", "ram", "disk", "uptime", "os"} in that order, then "latency_ms" when it
// was measured, then "refused" for an account that runs no commands; every value a string.
Json stats_payload_json(const StatsPayload& payload);

// The text without leading and trailing Unicode white space (the White_Space property:
// tabs, line breaks, spaces of every width, NEL, the line and paragraph separators...).
// The text is valid UTF-8 (probe output has been decoded lossily).
std::string trim_white_space(std::string_view text);

}  // namespace tessel::monitor
