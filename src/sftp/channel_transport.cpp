#include "sftp/channel_transport.hpp"

namespace tessel::sftp {
namespace {

// The receive window we keep open. libssh on its own tops the window up to about 1.25 MB,
// which caps a pipelined download at 1.25 MB per round trip (25 MB/s at 50 ms); the READs we
// keep in flight ask for up to 4 MiB.
constexpr std::size_t kReceiveWindow = 4 * 1024 * 1024;

constexpr const char* kClosed = "channel closed";

}  // namespace

ChannelTransport::ChannelTransport(ssh::Channel channel)
    : channel_(std::move(channel)),
      // Never written to (see keep_window_open), so its pages are never touched.
      window_probe_(new std::uint8_t[kReceiveWindow]),
      read_since_grow_(kReceiveWindow) {}

void ChannelTransport::keep_window_open() {
    if (read_since_grow_ < kReceiveWindow / 4) return;
    read_since_grow_ = 0;
    channel_.grow_window(window_probe_.get(), kReceiveWindow);
}

TransportError ChannelTransport::failure(const std::string& text, Deadline deadline) {
    ssh::Connection& conn = channel_.connection();
    if (conn.end_if_dead()) return TransportError{TransportError::Broken, conn.end_text()};
    if (Clock::now() >= deadline) return TransportError{TransportError::Timeout, "Timeout"};
    return TransportError{TransportError::Broken, text};
}

std::optional<TransportError> ChannelTransport::write_all(const std::uint8_t* data, std::size_t size,
                                                          Deadline deadline) {
    if (channel_.ended()) return failure(kClosed, deadline);
    Status st = channel_.write_all(std::string_view(reinterpret_cast<const char*>(data), size), deadline);
    if (!st.ok()) return failure(st.error(), deadline);
    return std::nullopt;
}

TransportResult<std::size_t> ChannelTransport::read_some(std::uint8_t* data, std::size_t size,
                                                         Deadline deadline) {
    if (!channel_.has_message()) keep_window_open();
    auto n = channel_.read(data, size, deadline);
    if (!n.ok()) return {0, failure(n.error(), deadline)};
    if (*n == 0) return {0, failure(kClosed, deadline)};
    read_since_grow_ += *n;
    return {*n, std::nullopt};
}

}  // namespace tessel::sftp
