#pragma once
// Wipes what the web view's storage files keep of values already replaced. WebKit keeps local
// storage and IndexedDB in SQLite databases in write-ahead-log mode: a replaced value stays in
// the log, in the database's free pages and in the free space of its pages until SQLite happens
// to reuse them, so a password once stored in clear outlives the write that sealed it. The page
// cannot reach SQLite's settings; this opens the same files beside WebKit (SQLite locks them
// across processes) and rebuilds them.

#include <chrono>
#include <string>

#include "core/result.hpp"

namespace tessel::shell {

// Waits (up to `wait`) until a local-storage database under profile_dir holds `value` under
// `key`, the write that replaced the old value having landed, then rebuilds every local-storage
// and IndexedDB database under profile_dir (VACUUM) and empties their logs. Blocks: run it off
// the window's thread.
Status scrub_storage(const std::string& profile_dir, const std::string& key, const std::string& value,
                     std::chrono::milliseconds wait);

}  // namespace tessel::shell
