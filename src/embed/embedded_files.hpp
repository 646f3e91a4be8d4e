#pragma once
// The UI build compiled into the executable: every file brotli-compressed, plus the script
// hashes that go into each page's content security policy. Made by tessel-embedgen at build
// time; read-only for the life of the process.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessel::embed {

struct EmbeddedFile {
    std::string_view key;         // "/index.html"
    std::size_t offset;           // into the compressed blob
    std::size_t compressed_size;
    std::size_t size;             // uncompressed
};

struct PageHashes {
    std::string_view key;
    std::string_view hash;        // "'sha256-...'" of the page's inline bootstrap script
};

struct EmbeddedTable {
    std::span<const EmbeddedFile> files;
    std::span<const std::string_view> script_hashes;
    std::span<const PageHashes> page_hashes;
    const unsigned char* blob;
};

// The program's own table (generated).
const EmbeddedTable& embedded_table();

// Constant-time lookup by key over a table.
class FileIndex {
public:
    explicit FileIndex(const EmbeddedTable& table);
    const EmbeddedFile* find(std::string_view key) const;
    const EmbeddedTable& table() const { return table_; }

private:
    const EmbeddedTable& table_;
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

// Decompresses one file (done on every request; nothing is cached).
std::optional<std::string> decompress(const EmbeddedTable& table, const EmbeddedFile& file);

}  // namespace tessel::embed
