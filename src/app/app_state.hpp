#pragma once
// The one long-lived shared object: the live interactive sessions, keyed by session id.

#include "files/desktop_drops.hpp"
#include "pty/local_pty_session.hpp"
#include "ssh/ssh_session.hpp"

namespace tessel {

// Each subsystem is handed its own map when its commands are registered (make_command_table).
struct AppState {
    ssh::SshSessions ssh_sessions;
    pty::PtySessions pty_writers;
    // Written by the window on each drop from another program, read by local_read_file.
    files::DesktopDrops desktop_drops;
};

}  // namespace tessel
