#pragma once
// The text of a command's answer as the page receives it. Most answers go as one JSON text of
// an envelope ({"ok":..,"value"|"error":..}), parsed in one go. A long list (a folder of
// 100,000 entries is a 5 MB text) would hold the page's thread for hundreds of milliseconds in
// that one parse, so a successful answer that is an array and whose text passes
// kReplySliceBytes goes instead as slices: each a JSON array text of consecutive elements of
// about that size, which the page parses one task at a time and joins into the same list.

#include <cstddef>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tessel::shell {

inline constexpr std::size_t kReplySliceBytes = 256 * 1024;

struct ReplyText {
    std::string envelope;              // the whole answer, when it is not sliced
    std::vector<std::string> slices;   // or its list's slices, in order (never empty then)
};

ReplyText reply_text(bool ok, Json value, std::size_t slice_bytes = kReplySliceBytes);

}  // namespace tessel::shell
