#pragma once
#include <string>

namespace tessel {

// 128 random bits in hex: an address part nobody can guess from the outside, whatever else they
// know (the page's own files, another token).
std::string random_token();

}  // namespace tessel
