#pragma once
// Converts a local file with the server's own programs: upload into /tmp, one conversion
// command chosen by the format, the result downloaded next to the source, the two remote files
// removed. After a failure only the uploaded input is removed.

#include <chrono>
#include <string>

#include "bridge/command.hpp"
#include "core/result.hpp"
#include "ssh/connection_pool.hpp"

namespace tessel::monitor {

struct ConvertOptions {
    // A converter may work for a long time without a word (a document conversion does); the
    // wait for it is bounded by this instead of the connection's inactivity rule.
    std::chrono::seconds command_limit{std::chrono::minutes(10)};
};

// The text when a conversion outlasts its limit, e.g. "La conversión no terminó en 10 minutos".
std::string conversion_time_limit_text(std::chrono::seconds limit);

// The text when the result's place on the server was taken before the conversion began.
std::string stale_result_text(const std::string& remote_result);

// The text when the server's answer to the look at a result's place cannot be read as yes or
// no; `said` is what the server answered instead (its refusal to run commands), if anything.
std::string unchecked_place_text(const std::string& path, const std::string& said);

// Answers the local path of the result. The work takes its channels on a connection of pool.
Result<std::string> remote_convert_file(ssh::ConnectionPool& pool, const ServerLogin& server,
                                        const std::string& local_path, const std::string& format,
                                        const ConvertOptions& options = {});

}  // namespace tessel::monitor
