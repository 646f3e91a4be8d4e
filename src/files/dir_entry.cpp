/*
 * Turns directory entries into the JSON the page receives, and orders a listing for it.
 */
#include "files/dir_entry.hpp"

#include <algorithm>

namespace tessel::files {

Json serialize_dir_entry(const DirEntry& entry) {
    Json out = Json::object();
    out["name"] = entry.name;
    out["is_dir"] = entry.is_dir;
    out["size"] = entry.size;
    return out;
}

Json serialize_dir_entries(const std::vector<DirEntry>& entries) {
    Json out = Json::array();
    for (const auto& entry : entries) out.push_back(serialize_dir_entry(entry));
    return out;
}

void sort_dir_entries(std::vector<DirEntry>& entries) {
    // std::string compares through char_traits<char>, which orders bytes as unsigned char.
    std::stable_sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
        // When exactly one of the two is a directory, it goes first: a folder "zeta" comes before
        // a file "alpha".
        if (a.is_dir != b.is_dir) return a.is_dir;
        // In byte order every uppercase ASCII letter comes before lowercase, so "Zed" comes before
        // "apple".
        return a.name < b.name;
    });
}

}  // namespace tessel::files
