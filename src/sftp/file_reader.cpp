/*
 * Keeps several READ requests in flight at rising offsets and hands out their data in file order
 * through read(). next_reply fills the queue up to the current window, waits for the oldest
 * request, and keeps its reply as the buffer that read() copies from. A short reply has its
 * remainder asked for at the front of the queue, so it is answered before any later offset. An EOF
 * status ends reading and abandons whatever is still queued. read_all drains the whole file into
 * one string this way.
 */
#include "sftp/file_reader.hpp"

#include <algorithm>
#include <cstring>

#include "sftp/protocol.hpp"

namespace tessel::sftp {

FileReader::FileReader(Session& session, const std::string& handle)
    : session_(session), handle_(handle) {}

FileReader::~FileReader() {
    // Requests still queued when the reader goes away are never waited for, so each id is handed
    // back to the session through abandon.
    for (const auto& o : outstanding_) session_.abandon(o.id);
}

Status FileReader::request(std::uint64_t offset, std::uint32_t length, bool at_front) {
    auto req = session_.request(fxp::read);
    req.packet.string(handle_).u64(offset).u32(length);
    TRY(session_.send(req));
    Outstanding o{req.id, offset, length};
    if (at_front)
        outstanding_.push_front(o);
    else
        outstanding_.push_back(o);
    return {};
}

Status FileReader::next_reply() {
    const std::uint32_t size = session_.read_size();
    const std::uint32_t max_window = session_.reads_in_flight();
    // window_ starts at 1 and only grows on full replies. For example, with window 3 and read size
    // 32768 from offset 0, requests go out at 0, 32768 and 65536 before the first wait.
    while (outstanding_.size() < window_) {
        TRY(request(request_offset_, size, false));
        request_offset_ += size;
    }

    Outstanding front = outstanding_.front();
    outstanding_.pop_front();
    TRY_ASSIGN(Reply reply, session_.wait(front.id));

    if (reply.type == fxp::status) {
        Status s = Session::expect_ok(reply);
        if (s.ok()) return fail("Unexpected packet");
        PacketReader r = reply.body();
        if (r.u32() == status::eof && r.ok()) {
            // Everything before this offset has been handed out; the rest are past the end.
            eof_ = true;
            for (const auto& o : outstanding_) session_.abandon(o.id);
            outstanding_.clear();
            return {};
        }
        // Any status other than EOF is returned with expect_ok's error text.
        return s;
    }
    if (reply.type != fxp::data) return fail("Unexpected packet");

    PacketReader r = reply.body();
    std::string_view data = r.string();
    // More than asked for, or nothing at all (which would ask for the same bytes forever),
    // is a server we can't follow.
    if (!r.ok() || data.size() > front.length || data.empty())
        return fail("Bad message: malformed DATA reply");
    if (data.size() < front.length) {
        // Example: 32768 bytes asked at offset 0 and 10000 returned, so 22768 bytes at offset
        // 10000 go to the front of the queue and are waited for next. The window does not grow on
        // a short reply.
        TRY(request(front.offset + data.size(), front.length - static_cast<std::uint32_t>(data.size()),
                    true));
    } else if (window_ < max_window) {
        ++window_;
    }
    // The data is left inside the reply frame and only its bounds are kept. current_ must own that
    // frame for as long as current_pos_ and current_end_ point into it.
    current_end_ = static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(data.data()) -
                                            reply.frame.data()) + data.size();
    current_pos_ = current_end_ - data.size();
    current_ = std::move(reply);
    return {};
}

Result<std::size_t> FileReader::read(std::uint8_t* out, std::size_t size) {
    // This is a loop because an EOF reply sets eof_ without yielding any bytes.
    while (current_pos_ == current_end_) {
        if (eof_) return std::size_t{0};
        TRY(next_reply());
    }
    std::size_t n = std::min(size, current_end_ - current_pos_);
    std::memcpy(out, current_.frame.data() + current_pos_, n);
    current_pos_ += n;
    return n;
}

Result<std::string> read_all(Session& session, const std::string& handle) {
    FileReader reader(session, handle);
    std::string bytes;
    std::uint8_t buf[64 * 1024];
    for (;;) {
        TRY_ASSIGN(std::size_t n, reader.read(buf, sizeof buf));
        if (n == 0) return bytes;
        bytes.append(reinterpret_cast<const char*>(buf), n);
    }
}

}  // namespace tessel::sftp
