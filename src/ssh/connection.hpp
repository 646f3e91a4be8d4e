#pragma once
// One libssh session and its socket. libssh is synchronous and not thread-safe per session, so
// every call into it is made under the connection's lock, by one thread at a time. Waiting is a
// poll on the socket with a deadline, after which libssh processes what arrived (running the
// channels' callbacks). Several threads may wait on one connection (commands sharing a kept
// connection): one of them polls, the others sleep until what the poller processed may concern
// them. The 5-second inactivity rule lives here, since libssh has none.
//
// A Connection is shared by its SshClient and every Channel opened on it (shared_ptr), so it
// ends only when the last of them is released.

#include <libssh/libssh.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace tessel::ssh {

using Clock = std::chrono::steady_clock;
// A caller's own bound on a wait; nullopt waits without one (the inactivity rule still applies).
using Deadline = std::optional<Clock::time_point>;

inline constexpr std::chrono::seconds kInactivityTimeout{5};
inline constexpr char kInactivityTimeoutText[] = "Inactivity timeout";

class Connection {
public:
    // Takes ownership of the session and the connected socket, and lends libssh the socket
    // (SSH_OPTIONS_FD). libssh closes the descriptor it is handed, sometimes in the middle of its
    // work, so it gets a duplicate of its own: the Connection's descriptor is closed by the
    // Connection alone, and stays valid for polling and shutdown whatever libssh has done.
    static Result<std::shared_ptr<Connection>> adopt(ssh_session session, UniqueFd socket,
                                                     bool inactivity_timeout);
    Connection(ssh_session session, UniqueFd socket, bool inactivity_timeout);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ssh_session session() const { return session_; }

    // Held around every call into libssh for this session and every look at what its
    // callbacks fill in. Re-entrant; never held across wait().
    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(mutex_); }
    // Counts what was processed for anybody: a holder that looked at its own state under the
    // lock passes the count it saw to wait(), which returns at once if it has moved since.
    std::uint64_t generation() const;
    // Something arrived for one of the channels (called by their callbacks, under the lock).
    void changed();
    // A holder queued output that only the thread polling the socket can flush.
    void output_queued();

    // Marks a connection used by several holders at once (a kept one). Waits on it then look
    // again every so often, since another holder's call into libssh may take in what they
    // wait for (a window adjustment, a channel's confirmation) without a callback saying so.
    void set_shared();
    // Processes what has arrived without waiting, when nobody else is waiting on it; answers
    // whether the connection is still open. The socket's own end (the server's FIN or reset) is
    // looked at first, without reading anything, so a connection the server has closed is seen
    // as ended even while another holder is the one polling it.
    bool probe();

    // Inactivity bookkeeping. The timer runs once armed (from the key exchange on) and restarts
    // on every packet received and every request handed to the connection: callers that hand
    // something over themselves (a write, a channel request) call note_activity().
    bool has_inactivity_timeout() const { return inactivity_timeout_; }
    void arm_inactivity();
    void note_activity();
    Deadline inactivity_deadline() const;
    // Lifts the rule for a caller that bounds its own wait (a command that may work in silence),
    // and for a kept connection while nobody uses it; resuming restarts the 5 seconds. Pauses
    // nest: the rule is back once every pause has been resumed.
    void pause_inactivity();
    void resume_inactivity();

    // Whether the connection has ended: closed by the server or the network, or by the
    // inactivity rule. A connection found dead here (a lapsed deadline, a session libssh has
    // closed) is ended here, as end() would. end_text() says how.
    bool end_if_dead();
    std::string end_text() const;
    // Ends the connection with the given text: the TCP connection is shut down without a word to
    // the server. libssh's own disconnect is not used here, as it frees the channels still held.
    void end(std::string text);

    // Switches to event-driven processing once authenticated: from then on wait() also lets
    // libssh process what arrived.
    bool start_processing();

    enum class Wake {
        Io,       // the socket was ready (and, when processing, what arrived was processed)
        WakeFd,   // wake_fd became readable
        Timeout,  // `until` passed
        Ended,    // the connection has ended (see end_text())
    };
    // Waits for the socket (reading, and writing while libssh has output pending), for wake_fd
    // when given, until `until` or the inactivity deadline, whichever is first. With `seen`, it
    // returns Io at once when something was processed since the holder saw that generation.
    // Called without the lock held.
    Wake wait(Deadline until, int wake_fd = -1, std::optional<std::uint64_t> seen = std::nullopt);

private:
    // One turn of wait() for the thread that polls the socket: polls until `slice` (`limit` is
    // the wait's own deadline or the inactivity one), then lets libssh process what arrived.
    // `before` is the generation the turn started from. Nothing when the wait goes on.
    std::optional<Wake> wait_as_poller(std::unique_lock<std::recursive_mutex>& held, Deadline limit,
                                       Deadline slice, Clock::time_point now, int wake_fd,
                                       std::uint64_t before);
    // One turn of wait() while another holder polls: sleeps until what it processed moves the
    // generation past `before`, it stops polling, the connection ends, or `slice` passes.
    // Nothing when the wait goes on.
    std::optional<Wake> wait_as_follower(std::unique_lock<std::recursive_mutex>& held, Deadline slice,
                                         int wake_fd, std::uint64_t before);

    // The server's end of the TCP connection has gone (end of stream or an error waiting).
    bool socket_closed_by_peer() const;
    // The text for a session libssh has found dead.
    std::string library_end_text() const;
    // When the last data from the server reached this machine, read or not.
    std::optional<Clock::time_point> last_received() const;

    void kick();
    // Hands libssh its duplicate of the socket.
    Status lend_socket();

    UniqueFd socket_;  // ours alone; closed after the session is freed
    int lent_ = -1;    // libssh's duplicate: libssh closes it once its ssh_connect has taken it up
    ssh_session session_;
    ssh_event event_ = nullptr;
    mutable std::recursive_mutex mutex_;
    std::condition_variable_any woken_;
    UniqueFd kick_;  // wakes the thread polling the socket
    bool polling_ = false;
    bool shared_ = false;
    std::uint64_t generation_ = 0;
    bool inactivity_timeout_;
    bool armed_ = false;
    int paused_ = 0;
    Clock::time_point last_activity_{};
    bool ended_ = false;
    std::string end_text_;
};

}  // namespace tessel::ssh
