#include "sftp/channel_transport.hpp"

#include "core/utf8.hpp"

namespace tessel::sftp {
namespace {

// The receive window we keep open. libssh on its own tops the window up to about 1.25 MB,
// which caps a pipelined download at 1.25 MB per round trip (25 MB/s at 50 ms); the READs we
// keep in flight ask for up to 4 MiB.
constexpr std::size_t kReceiveWindow = 4 * 1024 * 1024;

constexpr const char* kClosed = "channel closed";

// A server that ends the subsystem at once says why on its error stream ("Password change
// required but no TTY available."): that is the user's answer, on one line.
std::string closed_text(const ssh::Channel& channel) {
    std::string said;
    for (char c : channel.errors_seen()) {
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        if (c == ' ' && (said.empty() || said.back() == ' ')) continue;
        said.push_back(c);
    }
    while (!said.empty() && said.back() == ' ') said.pop_back();
    if (said.empty()) return kClosed;
    return std::string(kClosed) + " by the server: " + utf8_lossy(said);
}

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
    if (channel_.ended()) return failure(closed_text(channel_), deadline);
    Status st = channel_.write_all(std::string_view(reinterpret_cast<const char*>(data), size), deadline);
    if (!st.ok()) return failure(st.error(), deadline);
    return std::nullopt;
}

TransportResult<std::size_t> ChannelTransport::read_some(std::uint8_t* data, std::size_t size,
                                                         Deadline deadline) {
    if (!channel_.has_message()) keep_window_open();
    auto n = channel_.read(data, size, deadline);
    if (!n.ok()) return {0, failure(n.error(), deadline)};
    if (*n == 0) return {0, failure(closed_text(channel_), deadline)};
    read_since_grow_ += *n;
    return {*n, std::nullopt};
}

}  // namespace tessel::sftp
