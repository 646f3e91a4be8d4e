/*
 * Implements the SFTP session: start() sends INIT, reads VERSION, records the extensions, picks
 * the request sizes and, where offered, queries the server's limits. Each request takes a fresh id
 * from request(), is entered in pending_ with its deadline by send(), and goes out as one whole
 * packet under write_mutex_. In wait(), one thread at a time reads frames from the transport and
 * routes each to its pending entry by id, while the other waiters sleep on replies_ until their
 * reply is stored. A transport failure or a reply that matches no request sets broken_, wakes
 * every waiter, and makes every later call return that text.
 */
#include "sftp/session.hpp"

#include <algorithm>
#include <cstring>

#include "core/utf8.hpp"
#include "sftp/protocol.hpp"

namespace tessel::sftp {
namespace {

// Used both as the reason a session is marked broken and as a plain failure that leaves the
// session usable, depending on the caller.
constexpr const char* kUnexpected = "Unexpected packet";

// Big-endian read of four bytes the caller has already made available: the bytes 00 00 01 00 give
// 256.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

struct StatusReply {
    std::uint32_t code = 0;
    std::string message;
};

// v3 servers of old omitted the message and language; a code alone is accepted.
std::optional<StatusReply> parse_status(const Reply& reply) {
    // The body starts after the request id. Only the code is required; the language tag that may
    // follow the message is never read.
    PacketReader r = reply.body();
    StatusReply s;
    s.code = r.u32();
    if (!r.ok()) return std::nullopt;
    if (!r.at_end()) {
        auto message = r.string();
        if (!r.ok()) return std::nullopt;
        s.message = utf8_lossy(message);
    }
    return s;
}

// The failure a STATUS reply reports, parsed or not.
Error status_error(const std::optional<StatusReply>& s) {
    // A STATUS that could not be parsed reports that instead of its code; otherwise status_text
    // turns the code and the server's message into the failure text.
    if (!s) return fail("Bad message: malformed STATUS reply");
    return fail(status_text(s->code, s->message));
}

// A length whose four bytes are printable text ("Welc" is 1466264675) is no packet at all: the
// user's shell printed something (a .bashrc that greets) before sftp-server took over.
std::string packet_length_text(std::uint32_t len) {
    std::string text = "Bad message: the server sent a packet of " + std::to_string(len) + " bytes (limit " +
                       std::to_string(kMaxIncomingPacket) + ")";
    std::string start;
    // Walks the bytes in wire order, first byte first. A single unprintable byte means the length
    // is taken as a real number, and the plain text is returned.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((len >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E) return text;
        start.push_back(c);
    }
    return text + ". It begins with the text \"" + start +
           "\": the remote shell must print nothing for non-interactive sessions (look at its start-up files, "
           "such as .bashrc)";
}

// Request sizes: ours, within what the server announced, and leaving room in a packet for
// the request's own fields.
std::uint32_t clamp_size(std::uint32_t ours, std::uint64_t announced, std::uint64_t max_packet) {
    // Zero, for either server value, means no limit. Example: with ours 261120, announced 0 and
    // max_packet 34000, the size becomes 34000 - 1024 = 32976; a max_packet of 1000 allows 500.
    // The result is never below 1.
    std::uint64_t size = ours;
    if (announced != 0) size = std::min(size, announced);
    if (max_packet != 0) size = std::min(size, max_packet > 2048 ? max_packet - 1024 : max_packet / 2);
    size = std::min<std::uint64_t>(size, kMaxIncomingPacket - 1024);
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(size, 1));
}

}  // namespace

// The input buffer holds the largest allowed packet with its 4-byte length, plus 64 KiB of slack,
// so a read can take in bytes past the current frame.
Session::Session(std::unique_ptr<Transport> transport, SessionOptions options)
    : transport_(std::move(transport)), options_(options), in_(kMaxIncomingPacket + 4 + 64 * 1024) {}

Session::~Session() = default;

Result<std::unique_ptr<Session>> Session::start(std::unique_ptr<Transport> transport,
                                                SessionOptions options) {
    // Built with new because the constructor is private. If init() fails, the half-started session
    // is destroyed and only the error is returned.
    std::unique_ptr<Session> session(new Session(std::move(transport), options));
    TRY(session->init());
    return session;
}

Error Session::broken(std::string text) {
    std::lock_guard lock(mutex_);
    return broken_locked(std::move(text));
}

Error Session::broken_locked(std::string text) {
    // The first failure text is kept, and later ones are ignored. Every waiter is woken so it sees
    // broken_, and the text returned is the first one, not necessarily `text`.
    if (!broken_) broken_ = std::move(text);
    replies_.notify_all();
    return fail(*broken_);
}

bool Session::is_broken() const {
    std::lock_guard lock(mutex_);
    return broken_.has_value();
}

std::uint64_t Session::packets_sent() const {
    std::lock_guard lock(mutex_);
    return packets_sent_;
}

std::size_t Session::open_handles() const {
    std::lock_guard lock(mutex_);
    return open_handles_;
}

std::chrono::microseconds Session::min_round_trip() const {
    std::lock_guard lock(mutex_);
    return min_round_trip_;
}

Status Session::write(const Bytes& bytes, Deadline deadline) {
    // Holds only write_mutex_ during the transport write, so other threads can still route replies
    // and register requests while a large packet goes out.
    std::lock_guard one_packet_at_a_time(write_mutex_);
    {
        std::lock_guard lock(mutex_);
        if (broken_) return fail(*broken_);
    }
    if (auto e = transport_->write_all(bytes.data(), bytes.size(), deadline)) {
        // A packet cut short leaves the stream out of step, even after a time-out.
        return broken(e->kind == TransportError::Timeout ? "Timeout" : "I/O: " + e->text);
    }
    std::lock_guard lock(mutex_);
    ++packets_sent_;
    return {};
}

std::optional<TransportError> Session::fill(std::size_t need, Deadline deadline) {
    // Loops until `need` bytes lie between head and tail. When there is no room after the head,
    // the unread bytes are first moved to the start. Bytes read beyond `need` stay buffered for
    // the next frame.
    while (in_tail_ - in_head_ < need) {
        if (in_.size() - in_head_ < need) {
            std::memmove(in_.data(), in_.data() + in_head_, in_tail_ - in_head_);
            in_tail_ -= in_head_;
            in_head_ = 0;
        }
        auto r = transport_->read_some(in_.data() + in_tail_, in_.size() - in_tail_, deadline);
        if (!r.ok()) return r.error;
        in_tail_ += r.value;
    }
    return std::nullopt;
}

// read_frame grants no reading privilege itself; wait() sets reading_ so only one thread calls it
// at a time.
Result<Bytes> Session::read_frame(Deadline deadline) {
    {
        std::lock_guard lock(mutex_);
        if (broken_) return fail(*broken_);
    }
    auto failed = [&](const TransportError& e) -> Error {
        // A read time-out does not break the session: the bytes already read stay buffered, so the
        // next read resumes at the same place in the stream.
        if (e.kind == TransportError::Timeout) return fail("Timeout");
        return broken("I/O: " + e.text);
    };
    if (auto e = fill(4, deadline)) return failed(*e);
    std::uint32_t len = be32(in_.data() + in_head_);
    // Anything under 5 bytes cannot hold the type and id. Either bound failing breaks the session,
    // since the stream's framing can no longer be found.
    if (len > kMaxIncomingPacket || len < 5) return broken(packet_length_text(len));
    if (auto e = fill(4 + std::size_t{len}, deadline)) return failed(*e);
    const std::uint8_t* start = in_.data() + in_head_ + 4;
    Bytes frame(start, start + len);
    in_head_ += 4 + std::size_t{len};
    // Resetting to zero when the buffer is drained lets the next fill skip the memmove.
    if (in_head_ == in_tail_) in_head_ = in_tail_ = 0;
    return frame;
}

// Called with mutex_ held.
Status Session::route(Bytes frame) {
    // read_frame guarantees at least 5 bytes, so both the type byte and the 4-byte id here are
    // within the frame.
    std::uint8_t type = frame[0];
    if (type == fxp::version) return broken_locked(kUnexpected);
    std::uint32_t id = be32(frame.data() + 1);
    auto it = pending_.find(id);
    // A reply to nothing we asked means the server has lost track; nothing after it can be
    // trusted either.
    if (it == pending_.end() || it->second.reply) return broken_locked(kUnexpected);
    // The requester gave up, so its reply is dropped along with the entry, and nobody is woken.
    if (it->second.abandoned) {
        pending_.erase(it);
        return {};
    }
    // Only the minimum is kept; writes_in_flight uses it to choose between the near and the far
    // window.
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - it->second.sent);
    min_round_trip_ = std::min(min_round_trip_, took);
    it->second.reply = Reply{type, std::move(frame)};
    replies_.notify_all();
    return {};
}

// min_round_trip_ starts at its maximum, so the far window is used until some reply has been
// timed. Example: a 1 MiB window with a 32768-byte write size gives 32; with 261120 bytes it gives
// 4. The result is clamped to between 1 and max_requests_in_flight.
std::uint32_t Session::writes_in_flight() const {
    std::lock_guard lock(mutex_);
    std::uint32_t window = min_round_trip_ < options_.far_round_trip ? options_.write_window_near
                                                                     : options_.write_window_far;
    return std::clamp<std::uint32_t>(window / write_size_, 1, std::max<std::uint32_t>(options_.max_requests_in_flight, 1));
}

// Example: a 4 MiB window with a 261120-byte read size allows 16 requests in flight, within 1 and
// max_requests_in_flight.
std::uint32_t Session::reads_in_flight() const {
    return std::clamp<std::uint32_t>(options_.read_window / read_size_, 1,
                                     std::max<std::uint32_t>(options_.max_requests_in_flight, 1));
}

// The id is taken under the lock so concurrent callers never share one. The packet begins with the
// type and that id, and the caller appends the rest.
Session::Request Session::request(std::uint8_t type) {
    std::uint32_t id;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
    }
    Request r{id, PacketWriter(type)};
    r.packet.u32(r.id);
    return r;
}

Status Session::send(Request& request, std::optional<std::chrono::milliseconds> timeout) {
    auto now = Clock::now();
    Deadline deadline = now + timeout.value_or(options_.request_timeout);
    {
        std::lock_guard lock(mutex_);
        if (broken_) return fail(*broken_);
        // Registered before the packet is written: otherwise another thread reading could get the
        // reply first, find no entry, and break the session.
        pending_[request.id] = Pending{deadline, now};
    }
    return write(request.packet.finish(), deadline);
}

Result<Reply> Session::wait(std::uint32_t id) {
    std::unique_lock lock(mutex_);
    for (;;) {
        auto it = pending_.find(id);
        // An id that is unknown or was given up fails with kUnexpected without marking the session
        // broken.
        if (it == pending_.end() || it->second.abandoned) return fail(kUnexpected);
        if (it->second.reply) {
            Reply reply = std::move(*it->second.reply);
            pending_.erase(it);
            return reply;
        }
        // Checked after the reply, so a reply that was routed before the break is still returned.
        if (broken_) return fail(*broken_);
        Deadline deadline = it->second.deadline;
        // Replies to other requests may keep coming; the deadline still holds.
        if (Clock::now() >= deadline) {
            abandon_locked(id);
            return fail("Timeout");
        }
        if (reading_) {
            // Another waiter reads; it hands this reply over when it comes.
            replies_.wait_until(lock, deadline);
            continue;
        }
        // This thread becomes the reader and drops the lock while blocked on the transport, so
        // other threads can send and register requests meanwhile.
        reading_ = true;
        lock.unlock();
        auto frame = read_frame(deadline);
        lock.lock();
        reading_ = false;
        replies_.notify_all();  // somebody else may take the reading over
        if (!frame.ok()) {
            // A time-out of this request only: the others wait on.
            if (!broken_) abandon_locked(id);
            return std::move(frame).take_error();
        }
        // The frame may answer another request; route stores it for that request's waiter, and the
        // loop looks again for this id.
        TRY(route(std::move(frame).value()));
    }
}

void Session::abandon(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    abandon_locked(id);
}

void Session::abandon_locked(std::uint32_t id) {
    // An entry whose reply has already arrived is erased at once. Otherwise it is only marked, so
    // route drops the reply when it comes and then removes the entry.
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    if (it->second.reply)
        pending_.erase(it);
    else
        it->second.abandoned = true;
}

Result<Reply> Session::call(Request& request) {
    TRY(send(request));
    return wait(request.id);
}

// A transport or wait failure passes through as it is. A reply other than STATUS fails with
// kUnexpected but does not break the session.
Status Session::expect_ok(const Result<Reply>& reply) {
    if (!reply.ok()) return fail(reply.error());
    if (reply->type != fxp::status) return fail(kUnexpected);
    auto s = parse_status(*reply);
    if (s && s->code == status::ok) return {};
    return status_error(s);
}

Status Session::init() {
    // VERSION carries no request id, so it is read directly here rather than through request(),
    // send() and wait().
    PacketWriter hello(fxp::init);
    hello.u32(kProtocolVersion);
    Deadline deadline = Clock::now() + options_.request_timeout;
    TRY(write(hello.finish(), deadline));
    TRY_ASSIGN(Bytes frame, read_frame(deadline));
    if (frame[0] != fxp::version) return broken(kUnexpected);

    PacketReader r(frame.data() + 1, frame.size() - 1);
    server_version_ = r.u32();
    while (r.ok() && !r.at_end()) {
        auto name = r.string();
        auto data = r.string();
        if (!r.ok()) break;  // a damaged extension list only costs the extensions
        // Each extension counts only with the exact version text matched here; any other value
        // leaves its flag false.
        if (name == "hardlink@openssh.com" && data == "1") extensions_.hardlink = true;
        if (name == "fsync@openssh.com" && data == "1") extensions_.fsync = true;
        if (name == "statvfs@openssh.com" && data == "2") extensions_.statvfs = true;
        if (name == "limits@openssh.com" && data == "1") extensions_.limits = true;
        if (name == "posix-rename@openssh.com" && data == "1") extensions_.posix_rename = true;
    }

    // The sizes used when the server announces no limits; query_limits may replace them.
    read_size_ = std::min(options_.read_size, options_.unlimited_server_size);
    write_size_ = std::min(options_.write_size, options_.unlimited_server_size);
    // A failing limits query fails start() as a whole.
    if (extensions_.limits) TRY(query_limits());
    return {};
}

Status Session::query_limits() {
    Request req = request(fxp::extended);
    req.packet.string("limits@openssh.com");
    TRY_ASSIGN(Reply reply, call(req));
    if (reply.type == fxp::status) return status_error(parse_status(reply));
    if (reply.type != fxp::extended_reply) return fail(kUnexpected);
    PacketReader r = reply.body();
    Limits limits;
    limits.max_packet_length = r.u64();
    limits.max_read_length = r.u64();
    limits.max_write_length = r.u64();
    limits.max_open_handles = r.u64();
    if (!r.ok()) return fail("Bad message: malformed limits reply");
    adopt(limits);
    return {};
}

void Session::adopt(const Limits& limits) {
    // Both request sizes are recomputed from options_, so adopting limits again does not compound
    // earlier clamping.
    limits_ = limits;
    read_size_ = clamp_size(options_.read_size, limits.max_read_length, limits.max_packet_length);
    write_size_ = clamp_size(options_.write_size, limits.max_write_length, limits.max_packet_length);
}

Result<std::string> Session::open_handle(Request& req, const char* limit_text) {
    {
        std::lock_guard lock(mutex_);
        // Refused locally, before anything is sent, once the count reaches the server's announced
        // handle limit; a limit of zero never refuses.
        if (limits_ && limits_->max_open_handles != 0 && open_handles_ >= limits_->max_open_handles)
            return fail(limit_text);
    }
    TRY_ASSIGN(Reply reply, call(req));
    if (reply.type == fxp::status) return status_error(parse_status(reply));
    if (reply.type != fxp::handle) return fail(kUnexpected);
    PacketReader r = reply.body();
    std::string handle(r.string());
    if (!r.ok()) return fail("Bad message: malformed HANDLE reply");
    std::lock_guard lock(mutex_);
    // Counted only when the server returned a handle.
    ++open_handles_;
    return handle;
}

Result<std::string> Session::open(std::string_view path, std::uint32_t flags) {
    Request req = request(fxp::open);
    // After the flags comes an ATTRS whose flags word is 0, meaning no attributes are set.
    req.packet.string(path).u32(flags).u32(0);
    return open_handle(req, "Limit exceeded: handle limit reached");
}

Result<std::string> Session::opendir(std::string_view path) {
    Request req = request(fxp::opendir);
    req.packet.string(path);
    return open_handle(req, "Limit exceeded: Handle limit reached");
}

Result<std::optional<std::vector<NameEntry>>> Session::readdir(const std::string& handle) {
    Request req = request(fxp::readdir);
    req.packet.string(handle);
    TRY_ASSIGN(Reply reply, call(req));
    if (reply.type == fxp::status) {
        auto s = parse_status(reply);
        // EOF marks the end of the listing and returns an empty optional rather than a failure.
        if (s && s->code == status::eof) return std::optional<std::vector<NameEntry>>();
        return status_error(s);
    }
    if (reply.type != fxp::name) return fail(kUnexpected);

    PacketReader r = reply.body();
    std::uint32_t count = r.u32();
    // Every entry takes at least 12 bytes; a count the packet can't hold is a lie.
    if (!r.ok() || count > r.remaining() / 12) return fail("Bad message: malformed NAME reply");
    std::vector<NameEntry> entries;
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        NameEntry e;
        e.filename = std::string(r.string());
        r.string();  // the long listing line, never used
        e.attrs = read_attributes(r);
        if (!r.ok()) return fail("Bad message: malformed NAME reply");
        entries.push_back(std::move(e));
    }
    return std::optional<std::vector<NameEntry>>(std::move(entries));
}

Status Session::close(const std::string& handle) {
    Request req = request(fxp::close);
    req.packet.string(handle);
    {
        std::lock_guard lock(mutex_);
        // The count drops before the reply is known, so a failed CLOSE still frees the slot. It
        // never goes below zero.
        if (open_handles_ > 0) --open_handles_;
    }
    return expect_ok(call(req));
}

void Session::close_unawaited(const std::string& handle) {
    Request req = request(fxp::close);
    req.packet.string(handle);
    {
        std::lock_guard lock(mutex_);
        if (open_handles_ > 0) --open_handles_;
    }
    // On a successful send the id is abandoned at once, so its reply, whenever it arrives, is
    // dropped in route.
    if (send(req).ok()) abandon(req.id);
}

Status Session::set_size(const std::string& handle, std::uint64_t size) {
    Request req = request(fxp::fsetstat);
    // The ATTRS flags word names only the size, so the single 64-bit value that follows is the
    // size.
    req.packet.string(handle).u32(attr_flag::size).u64(size);
    return expect_ok(call(req));
}

Status Session::set_permissions(const std::string& handle, std::uint32_t permissions) {
    Request req = request(fxp::fsetstat);
    req.packet.string(handle).u32(attr_flag::permissions).u32(permissions);
    return expect_ok(call(req));
}

Status Session::fsync(const std::string& handle) {
    Request req = request(fxp::extended);
    req.packet.string("fsync@openssh.com").string(handle);
    return expect_ok(call(req));
}

Status Session::path_request(std::uint8_t type, std::string_view path) {
    Request req = request(type);
    req.packet.string(path);
    // MKDIR carries an ATTRS after the path; its flags word 0 sets no attributes.
    if (type == fxp::mkdir) req.packet.u32(0);
    return expect_ok(call(req));
}

Result<Attributes> Session::attributes_request(std::uint8_t type, std::string_view path) {
    Request req = request(type);
    req.packet.string(path);
    TRY_ASSIGN(Reply reply, call(req));
    if (reply.type == fxp::status) return status_error(parse_status(reply));
    if (reply.type != fxp::attrs) return fail(kUnexpected);
    PacketReader r = reply.body();
    Attributes attrs = read_attributes(r);
    if (!r.ok()) return fail("Bad message: malformed ATTRS reply");
    return attrs;
}

Result<Attributes> Session::stat(std::string_view path) { return attributes_request(fxp::stat, path); }
Result<Attributes> Session::lstat(std::string_view path) { return attributes_request(fxp::lstat, path); }

Result<std::string> Session::realpath(std::string_view path) {
    Request req = request(fxp::realpath);
    req.packet.string(path);
    TRY_ASSIGN(Reply reply, call(req));
    if (reply.type == fxp::status) return status_error(parse_status(reply));
    if (reply.type != fxp::name) return fail(kUnexpected);
    PacketReader r = reply.body();
    // The reply must carry exactly one name. The long name and attributes after it are not read.
    const std::uint32_t count = r.u32();
    std::string name(r.string());
    if (!r.ok() || count != 1) return fail("Bad message: malformed NAME reply");
    return name;
}

Status Session::mkdir(std::string_view path) { return path_request(fxp::mkdir, path); }
Status Session::rmdir(std::string_view path) { return path_request(fxp::rmdir, path); }
Status Session::remove(std::string_view path) { return path_request(fxp::remove, path); }

Status Session::remove_within(std::string_view path, std::chrono::milliseconds timeout) {
    Request req = request(fxp::remove);
    req.packet.string(path);
    // The shorter timeout becomes the pending entry's deadline, and wait() gives up at that point.
    TRY(send(req, timeout));
    return expect_ok(wait(req.id));
}

Status Session::rename(std::string_view old_path, std::string_view new_path) {
    Request req = request(fxp::rename);
    req.packet.string(old_path).string(new_path);
    return expect_ok(call(req));
}

Status Session::posix_rename(std::string_view old_path, std::string_view new_path) {
    Request req = request(fxp::extended);
    req.packet.string("posix-rename@openssh.com").string(old_path).string(new_path);
    return expect_ok(call(req));
}

}  // namespace tessel::sftp
