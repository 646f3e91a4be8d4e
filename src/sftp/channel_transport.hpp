#pragma once
// The SFTP byte stream over a libssh session channel that has the "sftp" subsystem. The
// connection it belongs to counts every byte moved as activity for its inactivity rule, and
// a wait that reaches that connection's idle deadline ends the connection.

#include <libssh/libssh.h>

#include <functional>
#include <string>

#include "sftp/transport.hpp"

namespace tessel::sftp {

// What the channel needs of its connection.
struct ConnectionHooks {
    // Something was sent or received.
    std::function<void()> activity;
    // When the connection ends if nothing happens before then; Deadline::max() for never.
    std::function<Deadline()> idle_deadline;
    // The idle deadline has passed: end the connection and give its failure text.
    std::function<std::string()> expire;
};

class ChannelTransport : public Transport {
public:
    // Takes ownership of the channel (freed with the transport; the session must outlive it).
    ChannelTransport(ssh_session session, ssh_channel channel, ConnectionHooks hooks);
    ~ChannelTransport() override;
    ChannelTransport(const ChannelTransport&) = delete;
    ChannelTransport& operator=(const ChannelTransport&) = delete;

    std::optional<TransportError> write_all(const std::uint8_t* data, std::size_t size,
                                            Deadline deadline) override;
    TransportResult<std::size_t> read_some(std::uint8_t* data, std::size_t size,
                                           Deadline deadline) override;

private:
    // Waits for incoming data (or, for writes, a window) until the earlier of deadline and
    // the connection's idle deadline.
    std::optional<TransportError> wait(Deadline deadline, bool for_window);
    std::string library_error() const;

    ssh_session session_;
    ssh_channel channel_;
    ConnectionHooks hooks_;
};

}  // namespace tessel::sftp
