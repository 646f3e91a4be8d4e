/*
 * Wraps a libssh session channel so that everything the server sends is placed in a per-channel
 * State queue by callbacks that run under the connection's lock. Readers drain that queue through
 * try_next_message, next_message or read. Once the queued data bytes reach limit, on_data refuses
 * more and marks the stream held. libssh then keeps those bytes and stops widening the server's
 * window, and refill pulls them back as the reader drains. End-of-file, exit status and close that
 * arrive while a stream is held wait in after_held, so they never overtake data. Blocking calls
 * drop the lock and wait on the connection's generation count.
 */
#include "ssh/channel.hpp"

#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tessel::ssh {
namespace {

// libssh reports a refused open as "Channel opening failure: channel N error (CODE) TEXT".
std::string open_failure_text(const std::string& library_text) {
    // For "... error (2) refused" this answers "Failed to open channel (ConnectFailed)". For code
    // 7 with text "x" it answers the Other(7, "x") form. Text without "error (" followed by a
    // number is passed through unchanged.
    unsigned code = 0;
    const auto pos = library_text.find("error (");
    if (pos == std::string::npos || std::sscanf(library_text.c_str() + pos, "error (%u)", &code) != 1)
        return library_text;
    const auto close = library_text.find(')', pos);
    // The description is whatever follows the first ')' after the code, with one leading space
    // dropped.
    std::string description = close == std::string::npos ? "" : library_text.substr(close + 1);
    if (!description.empty() && description.front() == ' ') description.erase(0, 1);
    switch (code) {
        case 1: return "Failed to open channel (AdministrativelyProhibited)";
        case 2: return "Failed to open channel (ConnectFailed)";
        case 3: return "Failed to open channel (UnknownChannelType)";
        case 4: return "Failed to open channel (ResourceShortage)";
        default:
            return "Failed to open channel (Other(" + std::to_string(code) + ", \"" + description + "\"))";
    }
}

// The most data a server sends in one packet to a libssh channel.
constexpr std::size_t kMessageBytes = 32768;

}  // namespace

// The shared_ptr keeps the Connection alive as long as the Channel. State keeps a plain pointer to
// the Connection for the callbacks to use.
Channel::Channel(std::shared_ptr<Connection> connection, ssh_channel channel)
    : connection_(std::move(connection)), channel_(channel), state_(std::make_unique<State>()) {
    state_->connection = connection_.get();
}

// exchange leaves the source's channel_ null, so its destructor's release returns at once and the
// channel is freed only once. State moves by pointer, so the callbacks' userdata stays valid.
Channel::Channel(Channel&& other) noexcept
    : connection_(std::move(other.connection_)),
      channel_(std::exchange(other.channel_, nullptr)),
      state_(std::move(other.state_)),
      woke_(other.woke_) {}

Channel& Channel::operator=(Channel&& other) noexcept {
    if (this != &other) {
        // Frees the channel this object held before it takes over the other's.
        release();
        connection_ = std::move(other.connection_);
        channel_ = std::exchange(other.channel_, nullptr);
        state_ = std::move(other.state_);
        woke_ = other.woke_;
    }
    return *this;
}

Channel::~Channel() { release(); }

void Channel::release() {
    if (!channel_) return;
    // Holding the lock keeps any callback from running on another thread while the callbacks are
    // removed and the channel is freed.
    auto held = connection_->lock();
    // libssh may keep the channel until the server confirms the close: it must not call back
    // into a State that is gone.
    ssh_remove_channel_callbacks(channel_, &state_->callbacks);
    ssh_channel_free(channel_);
    channel_ = nullptr;
    // State is destroyed only after libssh can no longer reach it.
    state_.reset();
}

void Channel::install_callbacks() {
    auto& cb = state_->callbacks;
    // Zeroing the struct leaves every unset callback null. ssh_callbacks_init then fills in the
    // size field that libssh checks.
    cb = {};
    ssh_callbacks_init(&cb);
    // userdata is the heap State rather than the Channel, so moving the Channel does not break the
    // callbacks.
    cb.userdata = state_.get();
    cb.channel_data_function = &Channel::on_data;
    cb.channel_eof_function = &Channel::on_eof;
    cb.channel_close_function = &Channel::on_close;
    cb.channel_exit_status_function = &Channel::on_exit_status;
    cb.channel_write_wontblock_function = &Channel::on_window;
    ssh_set_channel_callbacks(channel_, &cb);
}

void Channel::State::add(ChannelMessage m) {
    // While data is held, a non-data message waits in after_held so that it follows the held
    // bytes.
    if (holding()) {
        after_held.push_back(std::move(m));
        return;
    }
    messages.push_back(std::move(m));
    connection->changed();
}

// The callbacks run inside libssh, under the connection's lock, on whichever thread made it
// process what arrived.
//
// libssh hands over everything it holds for the stream, earlier leftovers first, and keeps
// what is not taken; it opens the server's window again only as its own buffer empties.
int Channel::on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
    auto* st = static_cast<State*>(user);
    const int stream = is_stderr ? 1 : 0;
    // Returning 0 tells libssh nothing was taken, so it keeps the bytes and the stream is marked
    // held. The check comes before taking anything, so one chunk can overshoot the limit. With
    // limit 65536 and queued 60000, a 40000-byte chunk is taken whole and queued becomes 100000.
    if (st->queued >= st->limit) {
        st->held[stream] = true;
        return 0;
    }
    st->held[stream] = false;
    // Leftovers come back in one piece of up to the window's size; messages stay packet-sized.
    const std::string_view bytes(static_cast<const char*>(data), len);
    // A 70000-byte chunk becomes messages of 32768, 32768 and 4464 bytes.
    for (std::size_t at = 0; at < bytes.size(); at += kMessageBytes)
        st->messages.push_back({is_stderr ? ChannelMessage::Kind::ExtendedData : ChannelMessage::Kind::Data,
                                std::string(bytes.substr(at, kMessageBytes))});
    st->queued += len;
    // Deferred messages are released only once neither stream is held.
    if (!st->holding())
        while (!st->after_held.empty()) {
            st->messages.push_back(std::move(st->after_held.front()));
            st->after_held.pop_front();
        }
    st->connection->changed();
    // Answering len tells libssh that every byte was consumed.
    return static_cast<int>(len);
}

void Channel::on_eof(ssh_session, ssh_channel, void* user) {
    auto* st = static_cast<State*>(user);
    st->eof = true;
    st->add({ChannelMessage::Kind::Eof, {}});
}

void Channel::on_close(ssh_session, ssh_channel, void* user) {
    auto* st = static_cast<State*>(user);
    // Set at once even when the Close message itself is deferred. ended() still waits for
    // after_held and held data to clear before reporting the end.
    st->closed = true;
    st->add({ChannelMessage::Kind::Close, {}});
}

void Channel::on_exit_status(ssh_session, ssh_channel, int status, void* user) {
    auto* st = static_cast<State*>(user);
    ChannelMessage m{ChannelMessage::Kind::ExitStatus, {}};
    m.exit_status = status;
    st->add(std::move(m));
}

int Channel::on_window(ssh_session, ssh_channel, uint32_t, void* user) {
    // The server's window has opened. This wakes writers that wait in write_all after write_some
    // took 0 bytes.
    static_cast<State*>(user)->connection->changed();
    return 0;
}

// Called with the connection's lock held. It reads at most 32768 bytes per call and stops once the
// queue is back at its limit or libssh has nothing left.
void Channel::refill() {
    auto& st = *state_;
    for (int stream = 0; stream < 2; ++stream) {
        while (st.held[stream] && st.queued < st.limit) {
            char buffer[kMessageBytes];
            // Runs libssh's processing only once its buffer is empty; data coming then is
            // taken by on_data, behind what was read here.
            const int n = ssh_channel_read_nonblocking(channel_, buffer, sizeof buffer, stream);
            if (n <= 0) {
                // Emptied, or the stream or the connection has ended: nothing is left held.
                st.held[stream] = false;
                break;
            }
            st.messages.push_back({stream ? ChannelMessage::Kind::ExtendedData : ChannelMessage::Kind::Data,
                                   std::string(buffer, static_cast<std::size_t>(n))});
            st.queued += static_cast<std::size_t>(n);
        }
    }
    // If either stream still holds data, the deferred messages keep waiting behind it.
    if (st.holding()) return;
    while (!st.after_held.empty()) {
        st.messages.push_back(std::move(st.after_held.front()));
        st.after_held.pop_front();
    }
}

bool Channel::has_message() const {
    auto held = connection_->lock();
    // Also true when held data could be pulled now, because try_next_message would refill before
    // taking a message.
    return !state_->messages.empty() || (state_->holding() && state_->queued < state_->limit);
}

Result<Channel> Channel::open_session(std::shared_ptr<Connection> connection, Deadline until) {
    Connection& conn = *connection;
    auto held = conn.lock();
    if (conn.end_if_dead()) return fail(kChannelSendError);
    ssh_channel raw = ssh_channel_new(conn.session());
    if (!raw) return fail(kChannelSendError);
    Channel channel(std::move(connection), raw);
    channel.install_callbacks();
    conn.note_activity();
    // Any answer other than SSH_OK or SSH_ERROR means the server has not answered yet: the lock is
    // dropped and the loop waits for the connection to change, then asks libssh again.
    for (;;) {
        const int rc = ssh_channel_open_session(raw);
        conn.output_queued();
        if (rc == SSH_OK) return channel;
        if (rc == SSH_ERROR) {
            if (conn.end_if_dead()) return fail(kDisconnected);
            return fail(open_failure_text(ssh_get_error(conn.session())));
        }
        // The generation is read while still locked and passed to wait, so a change made between
        // the unlock and the wait is measured against it.
        const auto seen = conn.generation();
        held.unlock();
        const auto wake = conn.wait(until, -1, seen);
        held.lock();
        switch (wake) {
            case Connection::Wake::Ended: return fail(kDisconnected);
            case Connection::Wake::Timeout: return fail("Timed out waiting for the server to open a channel");
            default: break;
        }
    }
}

template <class Call>
Status Channel::send_request(Call call, bool any_error_fails) {
    auto held = connection_->lock();
    if (connection_->end_if_dead()) return fail(kChannelSendError);
    const int rc = call();
    connection_->output_queued();
    connection_->note_activity();
    if (rc == SSH_ERROR && (any_error_fails || connection_->end_if_dead())) return fail(kChannelSendError);
    return {};
}

Status Channel::send_exec(const std::string& command) {
    return send_request([&] { return ssh_channel_request_exec(channel_, command.c_str()); }, false);
}

Status Channel::send_subsystem(const std::string& name) {
    return send_request([&] { return ssh_channel_request_subsystem(channel_, name.c_str()); }, true);
}

template <class Call>
Result<bool> Channel::await_request(const char* what, Call call, Deadline until) {
    auto held = connection_->lock();
    if (connection_->end_if_dead()) return fail(kChannelSendError);
    connection_->note_activity();
    for (;;) {
        // SSH_ERROR while the connection is still alive means the server answered with a refusal,
        // which is reported as false rather than as an error.
        const int rc = call();
        connection_->output_queued();
        if (rc == SSH_OK) return true;
        if (rc == SSH_ERROR) {
            if (connection_->end_if_dead()) return fail(connection_->end_text());
            return false;  // the server refused
        }
        const auto seen = connection_->generation();
        held.unlock();
        const auto wake = connection_->wait(until, -1, seen);
        held.lock();
        switch (wake) {
            case Connection::Wake::Ended: return fail(connection_->end_text());
            case Connection::Wake::Timeout:
                return fail(std::string("Timed out waiting for the server's answer to the ") + what + " request");
            default: break;
        }
    }
}

Result<bool> Channel::request_pty(const std::string& term, int cols, int rows, Deadline until) {
    return await_request("PTY", [&] { return ssh_channel_request_pty_size(channel_, term.c_str(), cols, rows); },
                         until);
}

Result<bool> Channel::request_shell(Deadline until) {
    return await_request("shell", [&] { return ssh_channel_request_shell(channel_); }, until);
}

Status Channel::send_window_change(int cols, int rows) {
    return send_request([&] { return ssh_channel_change_pty_size(channel_, cols, rows); }, false);
}

Result<bool> Channel::request_env(const std::string& name, const std::string& value, Deadline until) {
    return await_request("env", [&] { return ssh_channel_request_env(channel_, name.c_str(), value.c_str()); }, until);
}

std::optional<ChannelMessage> Channel::try_next_message() {
    auto held = connection_->lock();
    // Held data is pulled in first, so it takes its place in the queue before the next message is
    // chosen.
    if (state_->holding() && state_->queued < state_->limit) refill();
    if (state_->messages.empty()) return std::nullopt;
    ChannelMessage m = std::move(state_->messages.front());
    state_->messages.pop_front();
    // Only the bytes not yet taken by read leave the count. For a 1000-byte front message of which
    // read took 300, queued drops by 700 and the message returned holds the last 700 bytes. The
    // min guards against the count going below zero.
    state_->queued -= std::min(state_->queued, m.bytes.size() - state_->front_offset);
    if (state_->front_offset) {
        m.bytes.erase(0, state_->front_offset);
        state_->front_offset = 0;
    }
    return m;
}

bool Channel::ended() const {
    auto held = connection_->lock();
    // Closed alone is not enough: queued, held and deferred messages must all be gone first.
    return state_->messages.empty() && !state_->holding() && state_->after_held.empty() &&
           (state_->closed || connection_->end_if_dead());
}

std::optional<ChannelMessage> Channel::next_message(Deadline until, int wake_fd) {
    // Reset on each call, so woke() describes only the latest wait.
    woke_ = false;
    for (;;) {
        std::uint64_t seen;
        {
            auto held = connection_->lock();
            if (auto m = try_next_message()) return m;
            if (ended()) return std::nullopt;
            seen = connection_->generation();
        }
        switch (connection_->wait(until, wake_fd, seen)) {
            case Connection::Wake::Timeout: return std::nullopt;
            case Connection::Wake::WakeFd:
                woke_ = true;
                return std::nullopt;
            // When the connection ends, the loop goes round again, returning what is still queued
            // and then nullopt once ended() holds.
            default: break;  // Ended: the queue may still hold what came before
        }
    }
}

Result<std::size_t> Channel::read(void* buffer, std::size_t size, Deadline until) {
    auto* out = static_cast<char*>(buffer);
    for (;;) {
        auto held = connection_->lock();
        auto& q = state_->messages;
        // ExtendedData and ExitStatus messages are dropped here. Eof and Close are left in the
        // queue, so every later read also answers 0.
        while (!q.empty() && q.front().kind != ChannelMessage::Kind::Data) {
            const auto kind = q.front().kind;
            if (kind == ChannelMessage::Kind::Eof || kind == ChannelMessage::Kind::Close) return std::size_t{0};
            q.pop_front();
        }
        if (!q.empty()) {
            auto& front = q.front();
            // A large message is handed out across several calls through front_offset. With size
            // 100 and a 250-byte message, the calls answer 100, 100 and 50.
            const std::size_t n = std::min(size, front.bytes.size() - state_->front_offset);
            std::memcpy(out, front.bytes.data() + state_->front_offset, n);
            state_->front_offset += n;
            state_->queued -= std::min(state_->queued, n);
            if (state_->front_offset == front.bytes.size()) {
                q.pop_front();
                state_->front_offset = 0;
            }
            return n;
        }
        if (ended()) return std::size_t{0};
        const auto seen = connection_->generation();
        held.unlock();
        // Only a time-out ends the call here. An ended connection loops back and ends with 0 once
        // ended() holds.
        if (connection_->wait(until, -1, seen) == Connection::Wake::Timeout)
            return fail("Timed out reading from the channel");
    }
}

Result<std::size_t> Channel::write_some(std::string_view data) {
    auto held = connection_->lock();
    if (connection_->end_if_dead() || state_->closed) return fail(kChannelSendError);
    if (data.empty()) return std::size_t{0};
    // libssh answers the bytes the window took, which is 0 when the window is full.
    const int n = ssh_channel_write(channel_, data.data(), static_cast<uint32_t>(data.size()));
    connection_->output_queued();
    if (n < 0) return fail(connection_->end_if_dead() ? kChannelSendError : ssh_get_error(connection_->session()));
    connection_->note_activity();
    return static_cast<std::size_t>(n);
}

Status Channel::write_all(std::string_view data, Deadline until) {
    while (!data.empty()) {
        std::uint64_t seen;
        std::size_t n;
        {
            auto held = connection_->lock();
            // write_some relocks the connection while this block already holds it.
            TRY_ASSIGN(n, write_some(data));
            seen = connection_->generation();
        }
        data.remove_prefix(n);
        if (data.empty()) break;
        // After a partial write the loop retries at once; it waits only when nothing was taken.
        // After an ended connection, the next write_some fails.
        if (n == 0 && connection_->wait(until, -1, seen) == Connection::Wake::Timeout)
            return fail("Timed out writing to the channel");
    }
    return {};
}

Status Channel::send_eof() {
    auto held = connection_->lock();
    if (connection_->end_if_dead() || state_->closed) return fail(kChannelSendError);
    const int rc = ssh_channel_send_eof(channel_);
    connection_->output_queued();
    connection_->note_activity();
    // Unlike send_request, any SSH_ERROR here fails, whether or not the connection has ended.
    if (rc == SSH_ERROR) return fail(kChannelSendError);
    return {};
}

void Channel::grow_window(void* scratch, std::size_t size) {
    auto held = connection_->lock();
    // libssh has no call to set a channel's window; a read that asks for more than the window
    // holds grows it to that size. The channel's data callback takes every byte as it arrives,
    // so this read itself never finds anything to copy, and with a zero time-out it doesn't
    // wait.
    ssh_channel_read_timeout(channel_, scratch, static_cast<uint32_t>(size), 0, 0);
    connection_->output_queued();
}

}  // namespace tessel::ssh
