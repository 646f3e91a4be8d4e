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

// libssh's own host-key order (0.10), for SSH_OPTIONS_HOSTKEYS.
inline constexpr char kDefaultHostKeyAlgorithms[] =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,sk-ssh-ed25519@openssh.com,"
    "sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512,rsa-sha2-256";

// The host-key algorithms to offer to host:port, for SSH_OPTIONS_HOSTKEYS: the types the store
// records for that name first, then the library's defaults. Without it a server that has added
// a key of a type we prefer (ed25519 after an upgrade) would show that one, which the check
// above takes for a changed key. A recorded "ssh-rsa" key is asked for as rsa-sha2-512/256;
// types outside the defaults are never added. A store that cannot be read gives the defaults
// (check_server_key refuses such a connection anyway).
std::string host_key_algorithms(const std::string& host, std::uint16_t port);

}  // namespace tessel::ssh
