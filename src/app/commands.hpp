#pragma once
#include "bridge/command.hpp"

namespace tessel {

// Every command the pages can call, each subsystem adding its own.
bridge::CommandTable make_command_table();

}  // namespace tessel
