/*
 * Gathers bytes into chunks of the session's write size and sends each one as a WRITE at the
 * running offset. At most writes_in_flight writes stay unconfirmed; when that limit is reached,
 * the oldest is waited for before the next is sent. confirmed_ advances only over an unbroken run
 * of accepted writes. finish sends the last partial chunk and then waits for every confirmation.
 */
#include "sftp/file_writer.hpp"

#include <algorithm>

#include "sftp/protocol.hpp"

namespace tessel::sftp {

FileWriter::FileWriter(Session& session, const std::string& handle, std::uint64_t offset)
    : session_(session), handle_(handle), offset_(offset), confirmed_(offset) {}

FileWriter::~FileWriter() {
    for (const auto& sent : unconfirmed_) session_.abandon(sent.id);
}

Status FileWriter::confirm_oldest() {
    const Sent sent = unconfirmed_.front();
    unconfirmed_.pop_front();
    Status st = Session::expect_ok(session_.wait(sent.id));
    // Past a refused write the bytes on the server no longer run on unbroken.
    if (!st.ok()) refused_ = true;
    // After the first refusal confirmed_ stays put, even when later writes are accepted.
    if (!refused_) confirmed_ = sent.end;
    return st;
}

void FileWriter::settle() {
    while (!unconfirmed_.empty() && !session_.is_broken()) (void)confirm_oldest();
}

Status FileWriter::send_write(const std::uint8_t* data, std::size_t size) {
    // A refusal met while making room is returned before the new write goes out.
    while (unconfirmed_.size() >= session_.writes_in_flight())
        TRY(confirm_oldest());
    auto req = session_.request(fxp::write);
    req.packet.string(handle_).u64(offset_).string(data, size);
    TRY(session_.send(req));
    offset_ += size;
    // end is the offset just past this write: offset 0 plus 32768 bytes gives end 32768.
    unconfirmed_.push_back({req.id, offset_});
    return {};
}

Status FileWriter::write(const std::uint8_t* data, std::size_t size) {
    const std::size_t chunk = session_.write_size();
    // Top up a partly filled chunk first, then send whole chunks straight from the caller.
    if (!pending_.empty()) {
        std::size_t take = std::min(size, chunk - pending_.size());
        pending_.insert(pending_.end(), data, data + take);
        data += take;
        size -= take;
        if (pending_.size() < chunk) return {};
        TRY(send_write(pending_.data(), pending_.size()));
        pending_.clear();
    }
    while (size >= chunk) {
        TRY(send_write(data, chunk));
        data += chunk;
        size -= chunk;
    }
    // Fewer than chunk bytes are left here; they stay in pending_ until the next write or finish.
    pending_.assign(data, data + size);
    return {};
}

Status FileWriter::finish() {
    if (!pending_.empty()) {
        TRY(send_write(pending_.data(), pending_.size()));
        pending_.clear();
    }
    while (!unconfirmed_.empty()) TRY(confirm_oldest());
    return {};
}

}  // namespace tessel::sftp
