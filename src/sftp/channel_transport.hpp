#pragma once
// The SFTP byte stream over an SSH session channel that has the "sftp" subsystem. Every wait
// goes through the connection's own wait, so SFTP traffic counts as activity for the
// connection's inactivity rule, and a connection that ends (that rule included) fails the
// stream with the connection's text.

#include <cstdint>
#include <memory>

#include "sftp/transport.hpp"
#include "ssh/channel.hpp"

namespace tessel::sftp {

class ChannelTransport : public Transport {
public:
    explicit ChannelTransport(ssh::Channel channel);

    std::optional<TransportError> write_all(const std::uint8_t* data, std::size_t size,
                                            Deadline deadline) override;
    TransportResult<std::size_t> read_some(std::uint8_t* data, std::size_t size,
                                           Deadline deadline) override;

private:
    void keep_window_open();
    TransportError failure(const std::string& text, Deadline deadline);

    ssh::Channel channel_;
    std::unique_ptr<std::uint8_t[]> window_probe_;
    std::size_t read_since_grow_ = 0;
};

}  // namespace tessel::sftp
