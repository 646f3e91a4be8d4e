#include "sftp/split_upload.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "sftp/file_writer.hpp"
#include "sftp/protocol.hpp"

namespace tessel::sftp {
namespace {

constexpr std::size_t kCopyBuffer = 65'536;
constexpr std::uint64_t kToTheEnd = std::numeric_limits<std::uint64_t>::max();

struct Piece {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;  // kToTheEnd for the last
    // Filled in by the piece's run.
    std::uint64_t confirmed = 0;  // every byte from begin to here is on the server
    std::uint64_t read_to = 0;    // where its reading stopped
    bool complete = false;        // its whole range (to the file's end, for the last) confirmed
    std::shared_ptr<Session> session;  // its own, when it got one
    std::string handle;
};

class Pieces {
public:
    Pieces(Session& first, const std::string& handle, std::string_view remote_path, LocalFile& source,
           const UploadSplit& split)
        : first_(first), first_handle_(handle), remote_path_(remote_path), source_(source), split_(split) {}

    // Piece 0 and any piece whose thread could not be started run on the calling thread.
    Status run(std::vector<Piece>& pieces) {
        std::vector<std::thread> threads;
        std::vector<Piece*> inline_pieces{&pieces[0]};
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            try {
                threads.emplace_back([this, p = &pieces[i]] { run_on_own_session(*p); });
            } catch (const std::system_error&) {
                inline_pieces.push_back(&pieces[i]);
            }
        }
        for (Piece* p : inline_pieces) run_piece(first_, first_handle_, *p);
        for (auto& t : threads) t.join();
        // The pieces' handles stay open until the cut is made: when the first session has
        // broken, one of them makes it.
        struct CloseHandles {
            std::vector<Piece>& pieces;
            ~CloseHandles() {
                for (auto& p : pieces)
                    if (p.session && !p.handle.empty()) p.session->close_unawaited(p.handle);
            }
        } close_handles{pieces};

        Session* session = &first_;
        const std::string* handle = &first_handle_;
        if (first_.is_broken()) {
            for (auto& p : pieces)
                if (p.session && !p.handle.empty() && !p.session->is_broken()) {
                    session = p.session.get();
                    handle = &p.handle;
                    break;
                }
        }
        std::uint64_t unbroken = 0;
        for (const auto& p : pieces) {
            unbroken = p.confirmed;
            if (!p.complete) break;
        }
        if (failure_) {
            (void)session->set_size(*handle, unbroken);
            return *failure_;
        }
        // A piece short of its range: the source got shorter while it was being copied. A copy
        // in one piece would have ended there too.
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
            if (pieces[i].read_to < pieces[i].end) return session->set_size(*handle, pieces[i].read_to);
        return {};
    }

private:
    void run_on_own_session(Piece& p) {
        auto opened = split_.open_session ? split_.open_session() : Result<std::shared_ptr<Session>>(fail(""));
        if (!opened.ok()) return run_piece(first_, first_handle_, p);
        p.session = std::move(opened).value();
        auto handle = p.session->open(remote_path_, open_flag::write);
        if (!handle.ok()) {
            // The first open may write where a second is refused (a file created without its
            // owner's write bit, under the server's umask): the piece goes over the first session.
            p.session.reset();
            return run_piece(first_, first_handle_, p);
        }
        p.handle = std::move(handle).value();
        run_piece(*p.session, p.handle, p);
    }

    void run_piece(Session& session, const std::string& handle, Piece& p) {
        FileWriter writer(session, handle, p.begin);
        std::vector<std::uint8_t> buffer(kCopyBuffer, 0);
        std::uint64_t at = p.begin;
        bool stopped = false;
        Status status;
        for (;;) {
            if (stop_.load()) {
                stopped = true;
                break;
            }
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), p.end - at));
            if (want == 0) break;
            auto n = source_.read_at(buffer.data(), want, at);
            if (!n.ok()) {
                status = std::move(n).take_error();
                break;
            }
            if (*n == 0) break;
            status = writer.write(buffer.data(), *n);
            if (!status.ok()) break;
            at += *n;
        }
        if (status.ok()) status = writer.finish();
        // The cut after a failure must come after every write this piece sent.
        if (!status.ok()) writer.settle();
        p.confirmed = writer.confirmed();
        p.read_to = at;
        // A piece that read short (the source got shorter) has not filled its range.
        p.complete = status.ok() && !stopped && (p.end == kToTheEnd || at == p.end);
        if (!status.ok()) record(status.error());
    }

    void record(const std::string& text) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = fail(text);
        stop_.store(true);
    }

    Session& first_;
    const std::string& first_handle_;
    std::string_view remote_path_;
    LocalFile& source_;
    const UploadSplit& split_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::optional<Error> failure_;
};

}  // namespace

std::size_t upload_pieces(std::uint64_t size, const Session& session, const UploadSplit& split) {
    if (split.pieces > 0) return std::min(split.pieces, kMaxUploadPieces);
    if (!split.open_session || session.min_round_trip() < session.options().far_round_trip) return 1;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(size / kMinUploadPiece, 1, kMaxUploadPieces));
}

Status write_in_pieces(Session& first, const std::string& handle, std::string_view remote_path,
                       LocalFile& source, std::uint64_t size, std::size_t pieces, const UploadSplit& split) {
    // Whole requests per piece, so no piece begins with a short write.
    const std::uint64_t unit = std::max<std::uint32_t>(first.write_size(), 1);
    const std::uint64_t per_piece = (size / std::max<std::size_t>(pieces, 1) + unit - 1) / unit * unit;
    std::vector<Piece> list;
    for (std::uint64_t begin = 0; list.empty() || (begin < size && list.size() < pieces); begin += per_piece) {
        Piece p;
        p.begin = p.confirmed = p.read_to = begin;
        p.end = begin + per_piece;
        list.push_back(p);
        if (per_piece == 0) break;
    }
    list.back().end = kToTheEnd;
    return Pieces(first, handle, remote_path, source, split).run(list);
}

}  // namespace tessel::sftp
