#pragma once
// Building and parsing SFTP packets. The reader never trusts a length taken from the wire: a
// field that would run past the end of the packet marks the reader failed and yields
// nothing, so a truncated or lying packet can't make us read or allocate beyond what arrived.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::sftp {

using Bytes = std::vector<std::uint8_t>;

// One outgoing packet: the length prefix is filled in by finish().
class PacketWriter {
public:
    explicit PacketWriter(std::uint8_t type);

    PacketWriter& u8(std::uint8_t v);
    PacketWriter& u32(std::uint32_t v);
    PacketWriter& u64(std::uint64_t v);
    PacketWriter& string(std::string_view s);
    PacketWriter& string(const std::uint8_t* data, std::size_t size);

    // The whole packet, length prefix included.
    const Bytes& finish();

private:
    Bytes buf_;
};

// Reads the body of one packet (everything after the length prefix).
class PacketReader {
public:
    PacketReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit PacketReader(const Bytes& body) : PacketReader(body.data(), body.size()) {}

    std::uint8_t u8();
    std::uint32_t u32();
    std::uint64_t u64();
    // A view into the packet; valid while the packet lives.
    std::string_view string();

    // Marks the packet malformed for a reason the reader can't see by itself.
    void fail() { ok_ = false; }
    bool ok() const { return ok_; }
    bool at_end() const { return pos_ == size_; }
    std::size_t remaining() const { return size_ - pos_; }

private:
    bool take(std::size_t n);

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// The attributes we use; the others are parsed only to be skipped.
struct Attributes {
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> permissions;
};

// Parses an ATTRS structure; on a malformed one the reader is left failed.
Attributes read_attributes(PacketReader& reader);

}  // namespace tessel::sftp
