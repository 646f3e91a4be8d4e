#pragma once
#include <string>
#include <string_view>

namespace tessel {

// Decodes bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD
// (the WHATWG / Unicode "substitution of maximal subparts" rule).
std::string utf8_lossy(std::string_view bytes);

// The length of the valid UTF-8 character that starts at bytes[i] (1 to 4), or 0 when the byte
// there does not start one (a stray continuation, a bad lead, a sequence cut short or broken).
std::size_t utf8_char_length(std::string_view bytes, std::size_t i);

// Decodes a byte stream that arrives in chunks as utf8_lossy would decode it whole: a character
// whose bytes are split between chunks is held back until its last byte comes.
class Utf8Stream {
public:
    // The text of everything up to the last whole character; may be empty.
    std::string decode(std::string_view chunk);
    // What is still held back (an unfinished character, as U+FFFD), for the end of the stream.
    std::string finish();
    bool holding() const { return !held_.empty(); }

private:
    std::string held_;
};

}  // namespace tessel
