#include "sftp/remote_replacement.hpp"

#include "files/file_replacement.hpp"
#include "sftp/protocol.hpp"

namespace tessel::sftp {
namespace {

constexpr std::uint32_t kTypeBits = 0xF000;
constexpr std::uint32_t kRegular = 0x8000;
constexpr std::uint32_t kLink = 0xA000;

// Whether a failure is the server's STATUS of this code (its text starts with the code's name).
bool is_status(const std::string& text, std::uint32_t code) { return text.rfind(status_name(code) + ": ", 0) == 0; }

std::string temporary_name(const std::string& target, const char* tail = "") {
    return files::temporary_sibling(target, ".tessel-" + files::random_suffix() + tail);
}

}  // namespace

Result<RemoteReplacement> RemoteReplacement::begin(Session& session, std::string_view path) {
    std::string target(path);
    // The link stays a link, and the file it leads to gets the new content.
    if (auto link = session.lstat(target); link.ok() && link->permissions && (*link->permissions & kTypeBits) == kLink)
        if (auto real = session.realpath(target); real.ok()) target = std::move(real).value();

    auto in_place = [&]() -> Result<RemoteReplacement> {
        TRY_ASSIGN(std::string handle, session.open(target, open_flag::write | open_flag::creat | open_flag::trunc));
        return RemoteReplacement(session, target, std::string(), std::move(handle), false);
    };
    // A path that cannot be looked at is taken for a new file: if something else is the
    // matter, making the temporary beside it fails too and the plain open answers.
    auto old = session.stat(target);
    const bool existed = old.ok();
    if (existed && (!old->permissions || (*old->permissions & kTypeBits) != kRegular)) return in_place();

    std::string temp = temporary_name(target);
    auto opened = session.open(temp, open_flag::write | open_flag::creat | open_flag::excl);
    if (!opened.ok()) {
        const std::string& text = opened.error();
        if (is_status(text, status::permission_denied) || is_status(text, status::op_unsupported)) return in_place();
        return std::move(opened).take_error();
    }
    RemoteReplacement replacement(session, target, std::move(temp), std::move(opened).value(), existed);
    // Before the first byte: a private file must not be readable by others under its new name.
    if (existed && !session.set_permissions(replacement.handle_, *old->permissions & 07777).ok()) {
        replacement.discard();
        return in_place();
    }
    return replacement;
}

RemoteReplacement::RemoteReplacement(RemoteReplacement&& other) noexcept
    : session_(other.session_),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      handle_(std::move(other.handle_)),
      existed_(other.existed_),
      open_(other.open_),
      done_(std::exchange(other.done_, true)) {
    other.temp_.clear();
    other.open_ = false;
}

RemoteReplacement::~RemoteReplacement() {
    if (!done_) discard();
}

void RemoteReplacement::discard() {
    done_ = true;
    if (open_) session_->close_unawaited(handle_);
    open_ = false;
    // Awaited, so that the command answers once the name is gone, but briefly: the failure may
    // be a server that stopped answering.
    if (!temp_.empty() && !session_->is_broken()) (void)session_->remove_within(temp_, std::chrono::seconds(1));
}

Status RemoteReplacement::commit() {
    if (in_place()) {
        done_ = true;
        open_ = false;
        session_->close_unawaited(handle_);
        return {};
    }
    // Flushed where it replaces a file, so that after a crash the name holds the old content
    // or the new, never a file cut short. A new file has nothing to lose, and a flush costs
    // milliseconds on a disk, which a drop of thousands of small new files would pay each.
    if (existed_ && session_->extensions().fsync) {
        if (Status synced = session_->fsync(handle_); !synced.ok()) {
            discard();
            return synced;
        }
    }
    open_ = false;
    // A server may report a write it could not complete only at the close.
    if (Status closed = session_->close(handle_); !closed.ok()) {
        discard();
        return closed;
    }
    if (Status moved = move_over(); !moved.ok()) {
        discard();
        return moved;
    }
    done_ = true;
    return {};
}

Status RemoteReplacement::move_over() {
    if (session_->extensions().posix_rename) return session_->posix_rename(temp_, target_);
    if (!existed_) return session_->rename(temp_, target_);
    // Plain RENAME keeps an existing target: the old file steps aside under a name of its own,
    // and comes back if the new one cannot take its place.
    const std::string aside = temporary_name(target_, ".old");
    TRY(session_->rename(target_, aside));
    if (Status moved = session_->rename(temp_, target_); !moved.ok()) {
        (void)session_->rename(aside, target_);
        return moved;
    }
    (void)session_->remove(aside);
    return {};
}

}  // namespace tessel::sftp
