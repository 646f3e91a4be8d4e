/*
 * Builds a hash index from keys to the table's file entries, and inflates one file's brotli bytes
 * on demand. The index holds views of the table's keys and pointers to its entries, not copies, so
 * the table must outlive every index made over it.
 */
#include "embed/embedded_files.hpp"

#include <brotli/decode.h>

#include <unordered_map>

namespace tessel::embed {

struct FileIndex::Impl {
    std::unordered_map<std::string_view, const EmbeddedFile*> by_key;
};

FileIndex::FileIndex(const EmbeddedTable& table) : table_(table) {
    auto impl = std::make_shared<Impl>();
    impl->by_key.reserve(table.files.size());
    // With duplicate keys, emplace keeps the first entry and ignores the rest.
    for (const auto& f : table.files) impl->by_key.emplace(f.key, &f);
    impl_ = std::move(impl);
}

const EmbeddedFile* FileIndex::find(std::string_view key) const {
    auto it = impl_->by_key.find(key);
    return it == impl_->by_key.end() ? nullptr : it->second;
}

std::optional<std::string> decompress(const EmbeddedTable& table, const EmbeddedFile& file) {
    // The buffer is sized to the recorded uncompressed size; a stream that fails, or decodes to
    // any other length, yields nullopt rather than a partial file.
    std::string out(file.size, '\0');
    std::size_t out_size = out.size();
    const auto rc = BrotliDecoderDecompress(file.compressed_size, table.blob + file.offset, &out_size,
                                            reinterpret_cast<std::uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.size) return std::nullopt;
    return out;
}

}  // namespace tessel::embed
