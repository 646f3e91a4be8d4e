/*
 * Builds and parses SFTP packets in big-endian order. PacketWriter grows one buffer whose first
 * four bytes wait for finish() to write the length. PacketReader walks a body with a cursor and a
 * sticky ok flag checked by take(), so after one overrun every later read yields 0 or an empty
 * view and callers check ok() once at the end.
 */
#include "sftp/packet.hpp"

#include "sftp/protocol.hpp"

namespace tessel::sftp {

std::string status_name(std::uint32_t code) {
    switch (code) {
        case status::ok: return "Ok";
        case status::eof: return "Eof";
        case status::no_such_file: return "No such file";
        case status::permission_denied: return "Permission denied";
        case status::failure: return "Failure";
        case status::bad_message: return "Bad message";
        case status::no_connection: return "No connection";
        case status::connection_lost: return "Connection lost";
        case status::op_unsupported: return "Operation unsupported";
        // Codes outside version 3's nine still get a text: 42 gives "Unknown status 42".
        default: return "Unknown status " + std::to_string(code);
    }
}

std::string status_text(std::uint32_t code, const std::string& message) {
    // Code 2 with "gone" gives "No such file: gone"; this name-and-colon prefix is what callers
    // match a failure's text against.
    return status_name(code) + ": " + message;
}

PacketWriter::PacketWriter(std::uint8_t type) {
    buf_.reserve(64);
    // Four zero bytes hold the place of the length prefix, and the type byte lands at index 4.
    buf_.resize(4);
    buf_.push_back(type);
}

PacketWriter& PacketWriter::u8(std::uint8_t v) {
    buf_.push_back(v);
    return *this;
}

PacketWriter& PacketWriter::u32(std::uint32_t v) {
    buf_.push_back(static_cast<std::uint8_t>(v >> 24));
    buf_.push_back(static_cast<std::uint8_t>(v >> 16));
    buf_.push_back(static_cast<std::uint8_t>(v >> 8));
    buf_.push_back(static_cast<std::uint8_t>(v));
    return *this;
}

PacketWriter& PacketWriter::u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    return u32(static_cast<std::uint32_t>(v));
}

PacketWriter& PacketWriter::string(std::string_view s) {
    return string(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

PacketWriter& PacketWriter::string(const std::uint8_t* data, std::size_t size) {
    u32(static_cast<std::uint32_t>(size));
    buf_.insert(buf_.end(), data, data + size);
    return *this;
}

const Bytes& PacketWriter::finish() {
    // The length counts the type byte and body but not the prefix itself: a type plus one u32
    // makes nine bytes and a length of 5.
    auto len = static_cast<std::uint32_t>(buf_.size() - 4);
    buf_[0] = static_cast<std::uint8_t>(len >> 24);
    buf_[1] = static_cast<std::uint8_t>(len >> 16);
    buf_[2] = static_cast<std::uint8_t>(len >> 8);
    buf_[3] = static_cast<std::uint8_t>(len);
    return buf_;
}

bool PacketReader::take(std::size_t n) {
    // Compared as n > size_ - pos_ so a huge n from the wire cannot wrap around; pos_ never passes
    // size_, so the subtraction stays non-negative.
    if (!ok_ || n > size_ - pos_) {
        ok_ = false;
        return false;
    }
    return true;
}

std::uint8_t PacketReader::u8() {
    if (!take(1)) return 0;
    return data_[pos_++];
}

std::uint32_t PacketReader::u32() {
    if (!take(4)) return 0;
    std::uint32_t v = (std::uint32_t{data_[pos_]} << 24) | (std::uint32_t{data_[pos_ + 1]} << 16) |
                      (std::uint32_t{data_[pos_ + 2]} << 8) | std::uint32_t{data_[pos_ + 3]};
    pos_ += 4;
    return v;
}

std::uint64_t PacketReader::u64() {
    // If the first half overruns, the second also returns 0, giving 0 with the reader failed.
    std::uint64_t hi = u32();
    std::uint64_t lo = u32();
    return (hi << 32) | lo;
}

std::string_view PacketReader::string() {
    // A failed length read gives 0, and take(0) still refuses because ok_ is already false, so the
    // view is empty.
    std::uint32_t n = u32();
    if (!take(n)) return {};
    std::string_view s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
}

Attributes read_attributes(PacketReader& reader) {
    Attributes attrs;
    std::uint32_t flags = reader.u32();
    // Fields come in flag order; unkept ones are still read so the cursor ends after the whole
    // structure.
    if (flags & attr_flag::size) attrs.size = reader.u64();
    if (flags & attr_flag::uidgid) {
        reader.u32();
        reader.u32();
    }
    if (flags & attr_flag::permissions) attrs.permissions = reader.u32();
    if (flags & attr_flag::acmodtime) {
        reader.u32();
        reader.u32();
    }
    if (flags & attr_flag::extended) {
        // Each pair is at least 8 bytes, so a count the packet can't hold fails at once
        // rather than looping four billion times.
        std::uint32_t count = reader.u32();
        if (count > reader.remaining() / 8) {
            reader.fail();
            return Attributes{};
        }
        for (std::uint32_t i = 0; i < count && reader.ok(); ++i) {
            reader.string();
            reader.string();
        }
    }
    // An overrun anywhere discards partial values, so no size from a truncated packet reaches a
    // caller.
    if (!reader.ok()) return Attributes{};
    return attrs;
}

}  // namespace tessel::sftp
