#pragma once
#include "bridge/command.hpp"

namespace tessel::ssh {

// validate_ssh, run_ssh_command, connect_ssh, write_ssh, close_ssh.
void register_commands(bridge::CommandTable& table);

}  // namespace tessel::ssh
