/*
 * Serves a remote file to the media viewer through a MediaSource that owns a pooled SFTP session
 * and read handle. open() stats the path, refuses a folder, opens it for reading and records its
 * size; read_at then pipelines up to four READs, copying replies in offset order into the caller's
 * buffer. All state sits behind one mutex, and a failed read drops the session and reopens it once
 * before trying again.
 */
#include "sftp/remote_media.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "sftp/protocol.hpp"
#include "sftp/session.hpp"
#include "sftp/sftp_channel.hpp"

namespace tessel::sftp {
namespace {

// READs in flight for one read_at: enough to keep a far server's pipe busy for a video's
// bitrate, few enough that a seek does not wait behind megabytes nobody wants.
constexpr std::size_t kReadsAhead = 4;

class RemoteMedia final : public files::MediaSource {
public:
    RemoteMedia(ssh::ConnectionPool& pool, ServerLogin server, std::string path, std::string type)
        : MediaSource(std::move(type)), pool_(pool), server_(std::move(server)), path_(std::move(path)) {}
    // Dropping sends the handle's CLOSE without waiting, so destruction does not block on the
    // server.
    ~RemoteMedia() override { drop(); }

    // Opens the file and learns its size; the first failure's text.
    Status open() {
        std::lock_guard lock(mutex_);
        return reopen();
    }

    std::uint64_t size() const override { return size_; }

    std::size_t preferred_read() const override {
        std::lock_guard lock(mutex_);
        // Four replies' worth, e.g. 4 × 32768 = 131072 bytes while no session is open.
        return kReadsAhead * (open_ ? open_->session->read_size() : 32 * 1024);
    }

    Result<std::size_t> read_at(std::uint64_t offset, std::uint8_t* out, std::size_t size) override {
        std::lock_guard lock(mutex_);
        // Answered without the network; size_ is the size seen at the last open, so bytes added
        // later are not served.
        if (offset >= size_ || size == 0) return std::size_t{0};
        // A source whose reopen failed earlier has no session, and is sent down the same reopen
        // path as a failed read.
        Result<std::size_t> got = open_ ? read_locked(offset, out, size) : Result<std::size_t>(fail("closed"));
        if (got.ok()) return got;
        // Once again on a fresh connection: the kept one may have ended while nobody read.
        if (Status again = reopen(); !again.ok()) return std::move(again).take_error();
        // Only one retry: a second failure is returned as it is.
        return read_locked(offset, out, size);
    }

private:
    struct Open {
        ssh::ConnectionPool::Lease lease;
        std::unique_ptr<Session> session;
        std::string handle;
    };

    void drop() {
        if (!open_) return;
        // An empty handle means the open never got that far, so there is nothing to close.
        if (!open_->handle.empty()) open_->session->close_unawaited(open_->handle);
        open_->session.reset();
        open_.reset();
    }

    Status reopen() {
        // The old lease goes back before a new one is taken.
        drop();
        using Opened = std::pair<ssh::ConnectionPool::Lease, std::unique_ptr<Session>>;
        TRY_ASSIGN(Opened opened, (pool_.lease_and<std::unique_ptr<Session>>(
                                      server_, ssh::ConnectionPool::Use::Channel,
                                      [](ssh::ConnectionPool::Lease& lease) { return open_sftp(lease.client()); })));
        Open now{std::move(opened.first), std::move(opened.second), {}};
        // open_ is set only once every step succeeded, so a failure here leaves the source closed
        // and the next read_at tries again.
        TRY_ASSIGN(Attributes attrs, now.session->stat(path_));
        // A folder has no bytes to show; its OPEN would fail with a text that tells less.
        if (attrs.permissions && (*attrs.permissions & 0xF000) == 0x4000) return fail("Failure: the path is a folder");
        TRY_ASSIGN(now.handle, now.session->open(path_, open_flag::read));
        // A server that sends no size leaves 0, and every read_at then answers 0.
        size_ = attrs.size.value_or(0);
        open_.emplace(std::move(now));
        return {};
    }

    Result<std::size_t> read_locked(std::uint64_t offset, std::uint8_t* out, std::size_t size) {
        Session& session = *open_->session;
        const std::uint32_t piece = session.read_size();
        // Clamped to what remains: with size_ 100000, offset 90000 and size 65536, 10000 bytes are
        // asked for.
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
        struct Asked {
            std::uint32_t id;
            std::uint32_t length;
        };
        std::vector<Asked> asked;
        // At most kReadsAhead pieces: with a piece of 32768 and size 200000, four READs cover
        // 131072 bytes and the caller asks again for the rest.
        for (std::size_t at = 0; at < size && asked.size() < kReadsAhead; at += piece) {
            const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(piece, size - at));
            auto req = session.request(fxp::read);
            req.packet.string(open_->handle).u64(offset + at).u32(length);
            if (Status sent = session.send(req); !sent.ok()) {
                // Requests already sent are abandoned so that their replies are not left waiting.
                for (const Asked& a : asked) session.abandon(a.id);
                return std::move(sent).take_error();
            }
            asked.push_back({req.id, length});
        }
        // Replies in offset order; the bytes handed out stay contiguous, so a short reply ends
        // this read where it stops and the caller asks again from there.
        std::size_t done = 0;
        std::optional<Error> failed;
        bool stop = false;
        for (const Asked& a : asked) {
            // After an end or a failure the remaining requests are abandoned, not awaited.
            if (stop || failed) {
                session.abandon(a.id);
                continue;
            }
            Result<Reply> reply = session.wait(a.id);
            if (!reply.ok()) {
                failed = std::move(reply).take_error();
                continue;
            }
            if (reply->type == fxp::status) {
                PacketReader r = reply->body();
                // Only EOF ends the read quietly; any other STATUS is an error, and even OK is
                // unexpected in answer to READ.
                if (r.u32() == status::eof && r.ok()) {
                    stop = true;
                    continue;
                }
                Status s = Session::expect_ok(*reply);
                failed = s.ok() ? fail("Unexpected packet") : std::move(s).take_error();
                continue;
            }
            if (reply->type != fxp::data) {
                failed = fail("Unexpected packet");
                continue;
            }
            PacketReader r = reply->body();
            std::string_view data = r.string();
            // An empty DATA would make no progress and a longer one would overrun this piece's
            // share of out.
            if (!r.ok() || data.size() > a.length || data.empty()) {
                failed = fail("Bad message: malformed DATA reply");
                continue;
            }
            std::memcpy(out + done, data.data(), data.size());
            done += data.size();
            // A short reply ends the read so that no later reply is copied after a gap.
            if (data.size() < a.length) stop = true;
        }
        // Bytes already copied win over a later failure; with nothing copied and no failure the
        // answer is 0.
        if (done > 0 || !failed) return done;
        return std::move(*failed);
    }

    ssh::ConnectionPool& pool_;
    const ServerLogin server_;
    const std::string path_;
    mutable std::mutex mutex_;
    std::optional<Open> open_;
    std::uint64_t size_ = 0;
};

}  // namespace

Result<std::shared_ptr<files::MediaSource>> open_remote_media(ssh::ConnectionPool& pool, const ServerLogin& server,
                                                              const std::string& path) {
    auto media = std::make_shared<RemoteMedia>(pool, server, path, files::media_content_type(path));
    // A failed open returns its text, and the new source is released unused.
    TRY(media->open());
    return std::shared_ptr<files::MediaSource>(std::move(media));
}

void register_media_commands(bridge::CommandTable& table, ssh::ConnectionPool& pool, files::MediaRegistry& media) {
    using bridge::ArgType;
    // Runs in the background and answers with what media.add returns for the opened source.
    table.add({"sftp_media_open", bridge::server_keys({{"path", ArgType::Text}}), bridge::RunMode::Background,
               [&pool, &media](const bridge::Args& args, bridge::CommandContext&) -> Result<Json> {
                   TRY_ASSIGN(auto source, open_remote_media(pool, args.server(), args.text("path")));
                   return Json(media.add(std::move(source)));
               }});
}

}  // namespace tessel::sftp
