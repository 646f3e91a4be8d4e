#pragma once
// File contents cross the bridge as standard Base64 (RFC 4648 alphabet, "=" padding, one line).
// Decoding is strict so that a damaged text is refused before any file is touched.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessel::files {

// Always padded to whole four-character groups; empty bytes give the empty text.
std::string base64_encode(std::string_view bytes);

// Refuses, with the text the page sees (offsets count from 0):
//   "Invalid symbol {byte}, offset {i}."       a character outside the alphabet (whitespace
//                                              included) or "=" where padding cannot stand
//   "Invalid input length: {n}"                the last group holds a single symbol
//   "Invalid last symbol {byte}, offset {i}."  the last symbol carries bits beyond the bytes
//   "Invalid padding"                          padding missing, short or too long
Result<std::string> base64_decode(std::string_view text);

}  // namespace tessel::files
