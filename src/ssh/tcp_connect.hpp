#pragma once
// The TCP half of a connection: the address text rules, name resolution and a bounded connect.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace tessel::ssh {

// How long one address may take to accept the TCP connection.
inline constexpr std::chrono::seconds kTcpConnectTimeout{15};

// Connects to host:port. The address text "host:port" is used as it is when it reads as an IP
// address with a port; otherwise it is split at its last ":" and the host resolved, and the
// resolver's addresses are tried in its order, the first that accepts being kept. The socket
// comes back non-blocking, close-on-exec, with TCP_NODELAY set.
Result<UniqueFd> tcp_connect(const std::string& host, std::uint16_t port,
                             std::chrono::milliseconds per_address_timeout = kTcpConnectTimeout);

// The numeric address ("10.0.0.5", "fe80::1%eth0") a connected socket reached.
Result<std::string> peer_address(int fd);

}  // namespace tessel::ssh
