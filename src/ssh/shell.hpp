#pragma once
// The interactive shell of an SSH terminal tab: its channel with the PTY and shell requests,
// and the pump that carries output to the page and queued keystrokes to the server.

#include <memory>
#include <string>

#include "bridge/events.hpp"
#include "bridge/output_window.hpp"
#include "core/result.hpp"
#include "ssh/channel.hpp"
#include "core/input_queue.hpp"
#include "core/terminal_size.hpp"
#include "ssh/ssh_client.hpp"

namespace tessel::ssh {

inline constexpr char kShellClosedBanner[] = "\r\n[Conexi\xC3\xB3n SSH Cerrada]\r\n";
// The most input handed to the connection in one turn of the pump, so reading output gets its
// turn between two pieces of a large paste.
inline constexpr std::size_t kShellWriteBurst = 64 * 1024;
// Output taken from libssh ahead of the page; the rest waits in libssh, inside the SSH window.
inline constexpr std::size_t kShellQueueLimit = 64 * 1024;
// A PTY or shell request is answered at once by any server; a silent one fails the start.
inline constexpr std::chrono::seconds kPtyReplyTimeout{15};

// "ssh-data-" + session id.
std::string ssh_event_name(const std::string& session_id);

// Opens the session channel, asks for an "xterm-256color" PTY of `size` and a shell, and starts
// ssh_shell_pump on a task of its own. A refused PTY or shell is not an error. Fails with the
// library's text when the channel cannot be opened or a request cannot be sent.
Status open_shell(SshClient& client, bridge::EventSink& events, const std::string& session_id,
                  InputReceiver input, TerminalSize size, std::shared_ptr<SizeMailbox> sizes);

// Until the channel is gone or the input queue is closed: each data or extended-data message
// becomes one event (decoded as lossy UTF-8, a character split across messages kept whole),
// each exit status the closing banner (and a channel that ends without one, the banner once at
// its end). Queued texts go to the server in order as its window lets them; what it does not
// take yet waits in an outbox while output goes on being read, so a paste larger than the
// window never stops the echo that the server needs to send before it takes more. Each size
// posted to `sizes` becomes a window-change. Messages wait while the page holds the high mark
// of the session's output or more (`window`, bridge::OutputWindow); keystrokes do not. `wake`
// is readable when the input queue, the window or the size mailbox is; all are made by
// open_shell, whose start fails when they cannot be had.
void ssh_shell_pump(bridge::EventSink& events, std::string session_id, Channel channel, InputReceiver input,
                    std::shared_ptr<bridge::OutputWindow> window, UniqueFd wake, std::shared_ptr<SizeMailbox> sizes);

}  // namespace tessel::ssh
