#pragma once
#include "bridge/command.hpp"
#include "pty/local_pty_session.hpp"

namespace tessel::pty {

// start_local_pty, write_local_pty, close_local_pty: all immediate (quick, on the lane that
// carries the keystrokes). They keep their terminals in sessions, which must outlive the table.
void register_commands(bridge::CommandTable& table, PtySessions& sessions);

}  // namespace tessel::pty
