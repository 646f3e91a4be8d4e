#include "sftp/channel_transport.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessel::sftp {
namespace {

constexpr const char* kClosed = "channel closed";

int ms_until(Deadline t) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 60'000));
}

}  // namespace

ChannelTransport::ChannelTransport(ssh_session session, ssh_channel channel, ConnectionHooks hooks)
    : session_(session), channel_(channel), hooks_(std::move(hooks)) {}

ChannelTransport::~ChannelTransport() {
    if (channel_) ssh_channel_free(channel_);
}

std::string ChannelTransport::library_error() const {
    std::string text = ssh_get_error(session_);
    return text.empty() ? kClosed : text;
}

std::optional<TransportError> ChannelTransport::wait(Deadline deadline, bool for_window) {
    for (;;) {
        Deadline idle = hooks_.idle_deadline ? hooks_.idle_deadline() : Deadline::max();
        Deadline until = std::min(deadline, idle);
        if (for_window) {
            // libssh has no wait for window space with a deadline. Let it take in whatever has
            // arrived (window adjustments included; data is queued on the channel), then sleep on
            // the socket itself so that the next packet wakes us at once.
            if (ssh_channel_poll_timeout(channel_, 0, 1) == SSH_ERROR)
                return TransportError{TransportError::Broken, library_error()};
            if (ssh_channel_window_size(channel_) > 0) return std::nullopt;
            if (!ssh_channel_is_open(channel_)) return TransportError{TransportError::Broken, kClosed};
            pollfd p{ssh_get_fd(session_), POLLIN, 0};
            if (::poll(&p, 1, std::min(ms_until(until), 100)) < 0 && errno != EINTR)
                return TransportError{TransportError::Broken, std::strerror(errno)};
        } else {
            int rc = ssh_channel_poll_timeout(channel_, ms_until(until), 0);
            if (rc == SSH_ERROR) return TransportError{TransportError::Broken, library_error()};
            if (rc == SSH_EOF) return TransportError{TransportError::Broken, kClosed};
            if (rc > 0) return std::nullopt;
        }
        auto now = Clock::now();
        if (now >= deadline) return TransportError{TransportError::Timeout, "Timeout"};
        if (now >= idle) {
            std::string text = hooks_.expire ? hooks_.expire() : std::string("Inactivity timeout");
            return TransportError{TransportError::Broken, text};
        }
    }
}

std::optional<TransportError> ChannelTransport::write_all(const std::uint8_t* data, std::size_t size,
                                                          Deadline deadline) {
    while (size > 0) {
        // Never more than the peer's window, so the blocking write can't wait on it with no
        // deadline of ours.
        std::uint32_t window = ssh_channel_window_size(channel_);
        if (window == 0) {
            if (!ssh_channel_is_open(channel_)) return TransportError{TransportError::Broken, kClosed};
            if (auto e = wait(deadline, true)) return e;
            continue;
        }
        auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(size, window));
        int n = ssh_channel_write(channel_, data, chunk);
        if (n == SSH_ERROR) return TransportError{TransportError::Broken, library_error()};
        if (n > 0) {
            if (hooks_.activity) hooks_.activity();
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    return std::nullopt;
}

TransportResult<std::size_t> ChannelTransport::read_some(std::uint8_t* data, std::size_t size,
                                                         Deadline deadline) {
    auto count = static_cast<std::uint32_t>(std::min<std::size_t>(size, 1u << 30));
    for (;;) {
        int n = ssh_channel_read_nonblocking(channel_, data, count, 0);
        if (n > 0) {
            if (hooks_.activity) hooks_.activity();
            return {static_cast<std::size_t>(n), std::nullopt};
        }
        if (n == SSH_ERROR) return {0, TransportError{TransportError::Broken, library_error()}};
        if (n == SSH_EOF) return {0, TransportError{TransportError::Broken, kClosed}};
        if (auto e = wait(deadline, false)) return {0, e};
    }
}

}  // namespace tessel::sftp
