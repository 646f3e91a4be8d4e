#pragma once
// The one directory-entry record that both the local and the remote listings answer.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tessel::files {

struct DirEntry {
    // The entry's own name without any directory part, as the bytes the file system or the
    // server gave: not always UTF-8 (the bridge's JSON text carries the other bytes as escapes
    // the page hands back, see core/json_text.hpp), so a command given it reaches this entry.
    std::string name;
    bool is_dir = false;
    std::uint64_t size = 0;
};

// {"name": ..., "is_dir": ..., "size": ...}
Json serialize_dir_entry(const DirEntry& entry);

// A listing as the JSON array the page receives, in listing order.
Json serialize_dir_entries(const std::vector<DirEntry>& entries);

// Directories first, then everything else; each group in byte order of the name.
// Stable, so equal names keep the order the directory reading produced.
void sort_dir_entries(std::vector<DirEntry>& entries);

}  // namespace tessel::files
