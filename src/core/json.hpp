#pragma once
#include <nlohmann/json.hpp>

namespace tessel {
// Objects keep their keys in insertion order: records such as a directory entry or a statistics
// sample reach the page with their keys in the order they were written.
using Json = nlohmann::ordered_json;

// Text that came from the network may hold invalid UTF-8; never let dumping throw.
inline std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace tessel
