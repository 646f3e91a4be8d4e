#pragma once
#include "bridge/command.hpp"
#include "ssh/connection_pool.hpp"
#include "ssh/ssh_session.hpp"

namespace tessel::ssh {

// validate_ssh, run_ssh_command, connect_ssh, write_ssh, close_ssh. The shell commands keep
// their shells in sessions; run_ssh_command leases from pool, and every login goes through the
// pool's gate. Both must outlive the table.
void register_commands(bridge::CommandTable& table, SshSessions& sessions, ConnectionPool& pool);

}  // namespace tessel::ssh
