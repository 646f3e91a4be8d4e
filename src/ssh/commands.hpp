#pragma once
#include "bridge/command.hpp"
#include "ssh/ssh_session.hpp"

namespace tessel::ssh {

// validate_ssh, run_ssh_command, connect_ssh, write_ssh, close_ssh. The shell commands keep
// their shells in sessions, which must outlive the table.
void register_commands(bridge::CommandTable& table, SshSessions& sessions);

}  // namespace tessel::ssh
