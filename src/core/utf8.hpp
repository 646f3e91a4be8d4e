#pragma once
#include <string>
#include <string_view>

namespace tessel {

// Decodes bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD
// (the WHATWG / Unicode "substitution of maximal subparts" rule).
std::string utf8_lossy(std::string_view bytes);

}  // namespace tessel
