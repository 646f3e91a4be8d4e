/*
 * Holds the last drop's paths under a mutex, so commands can look them up.
 */
#include "files/desktop_drops.hpp"

namespace tessel::files {

void DesktopDrops::set(std::vector<std::string> paths) {
    // Built before locking, so lookups wait only for the swap; duplicates collapse, and the old
    // set is freed after unlocking.
    std::set<std::string, std::less<>> next(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
    const std::lock_guard lock(mutex_);
    paths_.swap(next);
}

bool DesktopDrops::contains(std::string_view path) const {
    const std::lock_guard lock(mutex_);
    return paths_.find(path) != paths_.end();
}

}  // namespace tessel::files
