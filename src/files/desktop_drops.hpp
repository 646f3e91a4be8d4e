#pragma once
// The files of the last drop from another program onto the window. The page learns only their
// paths and reads them with local_read_file; a file dropped to be uploaded is read whole, not
// held to the editor's limit, so the shell records each drop here for that command.

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::files {

class DesktopDrops {
public:
    // Replaces the previous drop's paths (the texts the page is given).
    void set(std::vector<std::string> paths);
    bool contains(std::string_view path) const;

private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> paths_;
};

}  // namespace tessel::files
