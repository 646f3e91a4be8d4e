/*
 * Builds SQLite databases laid out as a web engine's local storage and key store under a temporary
 * root, writes secrets and then replaces or deletes them, and checks that scrub_storage leaves no
 * file anywhere under the root holding their old bytes. The databases stay open through the wipe,
 * and the test then reads and writes on one of them to show the owner's connection keeps working.
 * The second test covers waiting for the expected new value and failing once the time limit
 * passes.
 */
#include "shell/storage_scrub.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

using namespace tessel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The page's text as WebKit stores it: UTF-16 little-endian (ASCII here).
std::string utf16(const std::string& ascii) {
    std::string out;
    // Each character is followed by a zero byte: "ab" becomes a, 0, b, 0.
    for (char c : ascii) out += {c, '\0'};
    return out;
}

// A database opened as WebKit's storage opens it, kept open beside the wipe as WebKit keeps it.
class StorageDb {
public:
    explicit StorageDb(const fs::path& path, const char* schema) {
        fs::create_directories(path.parent_path());
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        // Write-ahead logging keeps changed pages in a -wal file beside the database, so old bytes
        // can survive there as well as in the main file.
        exec("PRAGMA journal_mode=WAL;");
        exec(schema);
    }
    ~StorageDb() { sqlite3_close(db_); }
    // An ASSERT inside a void helper returns only from the helper, so the calling test goes on
    // after a failed statement.
    void exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
    void put(const std::string& sql, const std::string& key, const std::string& blob) {
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
        // SQLITE_TRANSIENT makes SQLite copy the key and the blob, so the strings need not outlive
        // the statement.
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
    }
    // Empty when no row has the key.
    std::string get(const std::string& key) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, "SELECT value FROM ItemTable WHERE key=?", -1, &st, nullptr), SQLITE_OK);
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        std::string value;
        if (sqlite3_step(st) == SQLITE_ROW)
            value.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)), static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
        sqlite3_finalize(st);
        return value;
    }

private:
    sqlite3* db_ = nullptr;
};

// UNIQUE ON CONFLICT REPLACE makes a second insert under the same key replace the row, which is
// how the test overwrites a stored value.
constexpr char kLocalStorageSchema[] =
    "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL)";
constexpr char kKeysSchema[] = "CREATE TABLE Records (recordID INTEGER PRIMARY KEY, key TEXT, value BLOB)";

// The files under root whose bytes hold needle.
std::vector<std::string> files_holding(const fs::path& root, const std::string& needle) {
    std::vector<std::string> found;
    // Every regular file under the root is searched, write-ahead logs and other side files
    // included; only file names are returned, so a failure lists where the bytes were found.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(needle) != std::string::npos) found.push_back(e.path().filename().string());
    }
    return found;
}

}  // namespace

TEST(storage_scrub_test, a_replaced_value_and_a_deleted_record_leave_no_bytes_behind_while_the_owner_keeps_its_connection) {
    test::TempDir root("storage-scrub");
    const std::string plain = "contrasena-en-claro-1234";
    const std::string sealed = R"([{"id":"a","password":"tessel-secret:v1:AAAA"}])";
    StorageDb local(root.path() / "localstorage/tessel_localhost_0.localstorage", kLocalStorageSchema);
    StorageDb keys(root.path() / "databases/indexeddb/v1/tessel_localhost_0/ABCD/IndexedDB.sqlite3", kKeysSchema);
    // The first write holds the plain password; the second, under the same key, replaces it, so
    // only what the replaced row left in the files can still hold it.
    local.put("INSERT INTO ItemTable VALUES (?, ?)", "tessel_nodes", utf16(R"([{"id":"a","password":")" + plain + R"("}])"));
    local.put("INSERT INTO ItemTable VALUES (?, ?)", "tessel_nodes", utf16(sealed));
    keys.put("INSERT INTO Records (key, value) VALUES (?, ?)", "node-passwords", "raw-key-bytes-5678");
    // The record is deleted, and the two asserts below confirm both secrets are still somewhere in
    // the files before the scrub runs.
    keys.exec("DELETE FROM Records");
    // What the fault is: the old bytes outlive the writes that replaced them.
    ASSERT_FALSE(files_holding(root.path(), utf16(plain)).empty());
    ASSERT_FALSE(files_holding(root.path(), "raw-key-bytes-5678").empty());

    // The scrub is given the key and the value it must find stored there, with ten seconds to wait
    // for it.
    const auto wiped = shell::scrub_storage(root.path().string(), "tessel_nodes", sealed, 10s);
    ASSERT_TRUE(wiped.ok()) << wiped.error();
    EXPECT_EQ(files_holding(root.path(), utf16(plain)), std::vector<std::string>{});
    EXPECT_EQ(files_holding(root.path(), "raw-key-bytes-5678"), std::vector<std::string>{});
    // The owner's connection reads and writes on.
    EXPECT_EQ(local.get("tessel_nodes"), utf16(sealed));
    local.put("INSERT INTO ItemTable VALUES (?, ?)", "tessel_notes_a", utf16("[]"));
    EXPECT_EQ(local.get("tessel_notes_a"), utf16("[]"));
}

TEST(storage_scrub_test, waits_for_the_value_to_land_and_fails_when_it_never_does) {
    test::TempDir root("storage-scrub");
    StorageDb local(root.path() / "localstorage/tessel_localhost_0.localstorage", kLocalStorageSchema);
    local.put("INSERT INTO ItemTable VALUES (?, ?)", "tessel_nodes", utf16("[1]"));
    // [1] is stored and [2] is asked for, so the wait ends after 300 ms with an error naming the
    // key; asking for the stored [1] succeeds within the same limit.
    const auto missing = shell::scrub_storage(root.path().string(), "tessel_nodes", "[2]", 300ms);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "the new value of tessel_nodes was not written");
    EXPECT_TRUE(shell::scrub_storage(root.path().string(), "tessel_nodes", "[1]", 300ms).ok());
}
