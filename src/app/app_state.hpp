#pragma once
// The one long-lived shared object: the live interactive sessions, keyed by session id, and
// the program's logins and kept connections.

#include "files/desktop_drops.hpp"
#include "files/media_registry.hpp"
#include "pty/local_pty_session.hpp"
#include "ssh/connection_pool.hpp"
#include "ssh/startup_gate.hpp"
#include "ssh/ssh_session.hpp"

namespace tessel {

// Each subsystem is handed its own part when its commands are registered (make_command_table).
struct AppState {
    // Every login of the program takes its turn here (through the pool, which holds it).
    ssh::StartupGate login_gate;
    // The connections kept for the one-shot work; stopped at exit.
    ssh::ConnectionPool pool{login_gate};
    ssh::SshSessions ssh_sessions;
    pty::PtySessions pty_writers;
    // Written by the window on each drop from another program, read by local_read_file.
    files::DesktopDrops desktop_drops;
    // The media viewer's open files, served to the page under tokens.
    files::MediaRegistry media;
};

}  // namespace tessel
