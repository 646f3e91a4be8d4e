#pragma once
// The byte range a media request asks for, from its Range header (RFC 9110, one range of
// bytes; the media engine never asks for more than one): whole, a part, or none that the file
// holds.

#include <cstdint>
#include <string_view>

namespace tessel::shell {

struct MediaRange {
    enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
    std::uint64_t first = 0;  // Part: the first byte and the last, both included
    std::uint64_t last = 0;
};

// `header` is the Range header's value, empty when there is none. A header this program does
// not understand (another unit, several ranges, a malformed one) is ignored, as HTTP allows:
// the whole file is the answer.
MediaRange media_range(std::string_view header, std::uint64_t size);

}  // namespace tessel::shell
