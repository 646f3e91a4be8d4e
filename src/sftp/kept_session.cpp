#include "sftp/kept_session.hpp"

#include "sftp/sftp_channel.hpp"

namespace tessel::sftp {

Result<std::shared_ptr<Session>> KeptSession::get(ssh::SshClient& client) {
    std::unique_lock lock(mutex_);
    // One opening at a time; the others take what it opened.
    opened_.wait(lock, [&] { return !opening_; });
    if (session_ && !session_->is_broken() && !client.connection().end_if_dead()) return session_;
    std::shared_ptr<Session> old = std::move(session_);
    opening_ = true;
    lock.unlock();
    old.reset();  // still held by the commands that were using it, if any
    auto opened = open_sftp(client);
    lock.lock();
    opening_ = false;
    opened_.notify_all();
    if (!opened.ok()) return std::move(opened).take_error();
    session_ = std::shared_ptr<Session>(std::move(opened).value());
    return session_;
}

}  // namespace tessel::sftp
