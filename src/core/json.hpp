#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace tessel {
// Objects keep their keys in insertion order: records such as a directory entry or a statistics
// sample reach the page with their keys in the order they were written.
using Json = nlohmann::ordered_json;

// The bridge's JSON text of a value (core/json_text.hpp): strings are bytes, and the bytes of
// one that are not UTF-8 (a file name, text from the network) travel as \udc80..\udcff escapes
// the page hands back unchanged. Never throws.
std::string write_json_text(const Json& value);
inline std::string dump_json(const Json& value) { return write_json_text(value); }
}  // namespace tessel
