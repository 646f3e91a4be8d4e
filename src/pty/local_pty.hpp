#pragma once
// Local terminals: the operations behind start_local_pty, write_local_pty, close_local_pty.

#include <string>
#include <string_view>

#include "bridge/events.hpp"
#include "core/result.hpp"
#include "pty/local_pty_session.hpp"

namespace tessel::pty {

// Starts the user's shell on a new pseudo terminal of `size` under session_id, replacing (and
// closing) any session already there, and starts its reader, which emits
// "local-pty-data-" + session_id. events must outlive the reader.
// A session closed before it was started (a tab closed while loading) is not started.
Status start_local_pty(PtySessions& sessions, bridge::EventSink& events, const std::string& session_id,
                       TerminalSize size = {});

// Sets the session's terminal size; an unknown id does nothing.
void resize_local_pty(PtySessions& sessions, const std::string& session_id, TerminalSize size);

// Types data into the session's terminal; an unknown id does nothing.
void write_local_pty(PtySessions& sessions, const std::string& session_id, std::string_view data);

// Ends the session: its input, its console (ending the programs on it) and its child.
void close_local_pty(PtySessions& sessions, const std::string& session_id);

}  // namespace tessel::pty
