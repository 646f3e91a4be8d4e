#pragma once
#include <nlohmann/json.hpp>

namespace tessel {
using Json = nlohmann::json;

// Text that came from the network may hold invalid UTF-8; never let dumping throw.
inline std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace tessel
