#pragma once
#include "bridge/command.hpp"

namespace tessel::pty {

// start_local_pty, write_local_pty, close_local_pty: all immediate.
void register_commands(bridge::CommandTable& table);

}  // namespace tessel::pty
