#pragma once
// The byte stream an SFTP session runs over: an SSH channel in the program, a pipe to a
// local sftp-server in tests. Every wait has a deadline so no request can hang.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tessel::sftp {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Why a transport call failed. Timeout leaves the stream usable; Broken does not.
struct TransportError {
    enum Kind { Timeout, Broken } kind;
    std::string text;  // for Broken: the failure's own text, without the "I/O: " prefix
};

template <class T>
struct TransportResult {
    T value{};
    std::optional<TransportError> error;
    bool ok() const { return !error; }
};

class Transport {
public:
    virtual ~Transport() = default;

    // Hands every byte to the peer, or fails. Bytes partly written before a failure are lost
    // to the stream, so the caller treats any failure here as fatal for the session.
    virtual std::optional<TransportError> write_all(const std::uint8_t* data, std::size_t size,
                                                    Deadline deadline) = 0;

    // Waits until at least one byte can be read, then reads up to size bytes. The end of
    // the stream is a Broken failure.
    virtual TransportResult<std::size_t> read_some(std::uint8_t* data, std::size_t size,
                                                   Deadline deadline) = 0;
};

}  // namespace tessel::sftp
