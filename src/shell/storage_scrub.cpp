/*
 * Finds WebKit's local-storage and IndexedDB SQLite files under a profile folder, polls until some
 * local-storage file holds the new value under the key, then rebuilds each found file in place.
 * storage_databases walks the tree. holds reads one ItemTable row read-only and compares it both
 * as UTF-16LE and as raw bytes. rebuild opens the file read-write, runs VACUUM and then a
 * truncating checkpoint. The wait comes first so that the write replacing the old value is already
 * in the file when it is rebuilt.
 */
#include "shell/storage_scrub.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace tessel::shell {
namespace {

namespace fs = std::filesystem;

// Owns one connection so that every early return closes it. sqlite3_close_v2 accepts null, and a
// handle left by a failed open still has to be closed.
struct Database {
    sqlite3* db = nullptr;
    ~Database() { sqlite3_close_v2(db); }
};

// Matches by extension alone, at any depth under the root.
bool is_local_storage(const fs::path& path) { return path.extension() == ".localstorage"; }

// WebKitGTK names them so: localstorage/<origin>.localstorage, one per origin, and
// databases/indexeddb/v1/<origin>/<database hash>/IndexedDB.sqlite3.
std::vector<fs::path> storage_databases(const fs::path& root) {
    std::vector<fs::path> found;
    // The error_code forms keep a missing or unreadable root from throwing: the walk just stops,
    // answering what was found so far (nothing for a missing root). skip_permission_denied passes
    // over unreadable subfolders instead of ending the walk.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        // is_regular_file leaves out directories that carry these names; SQLite's side files have
        // other names and are not listed.
        if ((is_local_storage(it->path()) || it->path().filename() == "IndexedDB.sqlite3") &&
            it->is_regular_file(ec))
            found.push_back(it->path());
    }
    return found;
}

// What WebKit writes for a page's text: its UTF-16 code units, little-endian.
std::string utf16le(const std::string& utf8) {
    std::string out;
    // The lead byte gives the payload bits and the count of continuation bytes. For "é" (C3 A9):
    // cp = 0x03, then (0x03 << 6) | 0x29 = 0xE9, written as the bytes E9 00.
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned cp = c;
        int extra = 0;
        if (c >= 0xF0) cp = c & 0x07, extra = 3;
        else if (c >= 0xE0) cp = c & 0x0F, extra = 2;
        else if (c >= 0xC0) cp = c & 0x1F, extra = 1;
        ++i;
        // The bound on i stops a sequence cut off at the end of the text, keeping only the bits
        // read so far.
        for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        auto unit = [&out](unsigned u) {
            out.push_back(static_cast<char>(u & 0xFF));
            out.push_back(static_cast<char>(u >> 8));
        };
        // Above the 16-bit range a surrogate pair is written. For U+1F600: cp - 0x10000 = 0xF600;
        // 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// Answers false on any failure (open, prepare, no such row), so the caller treats the value as not
// yet written and polls again.
bool holds(const fs::path& path, const std::string& key, const std::string& value) {
    Database d;
    if (sqlite3_open_v2(path.c_str(), &d.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
    // Lets the read wait up to 2 s on a lock held by WebKit instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(d.db, 2000);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(d.db, "SELECT value FROM ItemTable WHERE key = ?", -1, &raw, nullptr) != SQLITE_OK)
        return false;
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
    sqlite3_bind_text(raw, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(raw) != SQLITE_ROW) return false;
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(raw, 0));
    // sqlite3_column_blob answers null for a zero-length value; the ternary turns that into an
    // empty string.
    const std::string stored(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(raw, 0)));
    return stored == utf16le(value) || stored == value;
}

Status rebuild(const fs::path& path) {
    Database d;
    if (sqlite3_open_v2(path.c_str(), &d.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return fail("could not open " + path.string() + ": " + sqlite3_errmsg(d.db));
    // WebKit's own writes hold the database for half a second at a time.
    sqlite3_busy_timeout(d.db, 10000);
    // Set by sqlite3_exec only on error. It is copied and then freed before either return.
    char* message = nullptr;
    // VACUUM writes the database afresh (no free page, no slack in a page keeps an old row);
    // the truncating checkpoint then copies it over the old pages and empties the log.
    const int rc = sqlite3_exec(d.db,
                                "PRAGMA secure_delete = ON; PRAGMA temp_store = MEMORY; VACUUM; "
                                "PRAGMA wal_checkpoint(TRUNCATE);",
                                nullptr, nullptr, &message);
    const std::string text = message ? message : "";
    sqlite3_free(message);
    if (rc != SQLITE_OK) return fail("could not wipe " + path.string() + ": " + text);
    return {};
}

}  // namespace

// Polls every 100 ms. The deadline is checked after a full scan, so a zero wait still scans once.
// Only .localstorage files count for the landing check, but every database found is rebuilt. The
// first rebuild that fails ends the call, and later files are left as they were.
Status scrub_storage(const std::string& profile_dir, const std::string& key, const std::string& value,
                     std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        bool landed = false;
        for (const auto& path : storage_databases(profile_dir))
            if (is_local_storage(path) && holds(path, key, value)) landed = true;
        if (landed) break;
        if (std::chrono::steady_clock::now() >= until) return fail("the new value of " + key + " was not written");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The tree is walked again here, so files created during the wait are rebuilt too.
    for (const auto& path : storage_databases(profile_dir))
        if (auto done = rebuild(path); !done.ok()) return done;
    return {};
}

}  // namespace tessel::shell
