#pragma once
// The one long-lived shared object: the live interactive sessions, keyed by session id.

#include "app/session_map.hpp"
#include "pty/local_pty_session.hpp"
#include "ssh/ssh_session.hpp"

namespace tessel {

struct AppState {
    SessionMap<ssh::SshSession> ssh_sessions;
    SessionMap<pty::LocalPtySession> pty_writers;
};

}  // namespace tessel
