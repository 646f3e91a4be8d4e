#pragma once
#include "app/app_state.hpp"
#include "bridge/command.hpp"

namespace tessel {

// Every command the pages can call, each subsystem adding its own; the session commands keep
// their sessions in state, which must outlive the table.
bridge::CommandTable make_command_table(AppState& state);

}  // namespace tessel
