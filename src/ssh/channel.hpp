#pragma once
// A session channel on a Connection. Everything the server sends on it arrives through libssh's
// channel callbacks, in order, as a queue of messages: data and extended data keep their
// interleaving, and end-of-file, exit status and close are seen in their place.

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "ssh/connection.hpp"

namespace tessel::ssh {

inline constexpr char kChannelSendError[] = "Channel send error";
inline constexpr char kDisconnected[] = "Disconnected";

struct ChannelMessage {
    enum class Kind { Data, ExtendedData, Eof, ExitStatus, Close };
    Kind kind;
    std::string bytes;    // Data and ExtendedData
    int exit_status = 0;  // ExitStatus
};

class Channel {
public:
    // Opens a session channel. Fails with "Channel send error" when the connection has already
    // ended, "Disconnected" when it ends while the server's answer is awaited, and
    // "Failed to open channel (<reason>)" when the server refuses.
    static Result<Channel> open_session(std::shared_ptr<Connection> connection, Deadline until = std::nullopt);

    Channel(Channel&&) noexcept;
    Channel& operator=(Channel&&) noexcept;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel();

    Connection& connection() const { return *connection_; }
    ssh_channel raw() const { return channel_; }

    // Requests whose reply is not awaited: the request is handed to the connection and the
    // reply, when it comes, is ignored. After one of them no further request can be made.
    Status send_exec(const std::string& command);
    Status send_subsystem(const std::string& name);

    // Requests whose reply is awaited. Answers whether the server accepted; an error when the
    // request could not be handed over, the connection ended, or `until` passed first.
    Result<bool> request_pty(const std::string& term, int cols, int rows, Deadline until);
    Result<bool> request_shell(Deadline until);

    // Tells the server the terminal's new size ("window-change", no reply). Only once no
    // awaited request is pending: libssh would take it for that request's answer.
    Status send_window_change(int cols, int rows);

    // An environment variable for the session; servers refuse the names they were not told to
    // take, which makes it a request any server answers at once.
    Result<bool> request_env(const std::string& name, const std::string& value, Deadline until);

    // The next message, waiting for it until `until`. nullopt when the channel's stream has
    // ended (closed by the server, or the connection ended) or when `until` passed first;
    // ended() tells the two apart. A readable wake_fd also returns nullopt (woke() is then true).
    std::optional<ChannelMessage> next_message(Deadline until, int wake_fd = -1);
    // A message already received, without waiting.
    std::optional<ChannelMessage> try_next_message();
    bool has_message() const;

    // Past `bytes` of data waiting in the queue, what the server sends is left with libssh,
    // which then stops opening the server's window: a reader that falls behind holds the
    // server back. The held data joins the queue, in order, as the reader takes messages.
    void limit_queue(std::size_t bytes) {
        auto held = connection_->lock();
        state_->limit = bytes;
    }

    // Data bytes only (extended data and other messages are skipped), up to `size`. Answers 0
    // at end of stream (end-of-file, close, connection ended); an error when `until` passes.
    Result<std::size_t> read(void* buffer, std::size_t size, Deadline until);

    // Hands all of `data` to the connection, waiting for window space as needed.
    Status write_all(std::string_view data, Deadline until);
    // Tells the server that no more input follows.
    Status send_eof();
    // Hands over what the server's window takes now, without waiting: the count, 0 when the
    // window is full (wait on the connection, then try again).
    Result<std::size_t> write_some(std::string_view data);
    // Lets the server send up to `size` bytes ahead; scratch is a buffer of that size that is
    // never written to.
    void grow_window(void* scratch, std::size_t size);

    // Everything the server sent has been consumed and no more will come.
    bool ended() const;
    bool woke() const { return woke_; }

private:
    // What the callbacks fill in; guarded by the connection's lock.
    struct State {
        Connection* connection = nullptr;
        ssh_channel_callbacks_struct callbacks{};
        std::deque<ChannelMessage> messages;
        std::size_t front_offset = 0;  // bytes of the front data message already read
        std::size_t queued = 0;        // data bytes in messages
        std::size_t limit = SIZE_MAX;
        bool held[2] = {false, false};  // data (0) or extended data (1) left with libssh
        // What came after data left with libssh (end-of-file, exit status, close) waits for it.
        std::deque<ChannelMessage> after_held;
        bool holding() const { return held[0] || held[1]; }
        void add(ChannelMessage m);
        bool closed = false;
        bool eof = false;
    };

    Channel(std::shared_ptr<Connection> connection, ssh_channel channel);
    void install_callbacks();
    // Brings data left with libssh into the queue while the queue is under its limit.
    void refill();
    void release();
    // Hands over a request whose reply is not awaited. It fails when the connection has ended,
    // before or during the call, and with any_error_fails whenever libssh reports an error.
    template <class Call>
    Status send_request(Call call, bool any_error_fails);
    template <class Call>
    Result<bool> await_request(const char* what, Call call, Deadline until);

    static int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user);
    static void on_eof(ssh_session, ssh_channel, void* user);
    static void on_close(ssh_session, ssh_channel, void* user);
    static void on_exit_status(ssh_session, ssh_channel, int status, void* user);
    static int on_window(ssh_session, ssh_channel, uint32_t bytes, void* user);

    std::shared_ptr<Connection> connection_;
    ssh_channel channel_ = nullptr;
    std::unique_ptr<State> state_;
    bool woke_ = false;
};

}  // namespace tessel::ssh
