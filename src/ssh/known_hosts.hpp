#pragma once
// The per-user store of accepted host keys: OpenSSH known_hosts format, keyed by the host
// text as given and the port ("host" for port 22, "[host]:port" otherwise).

#include <libssh/libssh.h>

#include <cstdint>
#include <string>

#include "core/result.hpp"

namespace tessel::ssh {

// $XDG_DATA_HOME/com.quarnel.tessel/known_hosts, else ~/.local/share/com.quarnel.tessel/known_hosts.
std::string known_hosts_path();

// Run after the key exchange and before any authentication, with the host text exactly as the
// user gave it (libssh itself only knows the address). A host seen for the first time is
// recorded; the same key is accepted; a different key (or a key of another type where one is
// recorded) is refused, and so is any host while the store cannot be read or written.
// Checks and records of all connections of the process are serialised.
Status check_server_key(ssh_session session, const std::string& host, std::uint16_t port);

}  // namespace tessel::ssh
