#include "ssh/connection.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/os_error.hpp"
#include "ssh/tcp_connect.hpp"

namespace tessel::ssh {
namespace {

// How often a wait on a shared connection looks again on its own.
constexpr std::chrono::milliseconds kSharedWaitSlice{50};

int poll_timeout_ms(Deadline limit, Clock::time_point now) {
    if (!limit) return -1;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*limit - now).count());
}

// Whether descriptor `fd` is (still) a duplicate of `original`: the same open socket. A number
// libssh has closed may since have been reused for something else, which this tells apart.
bool same_open_file(int fd, int original) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::fstat(original, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Result<std::shared_ptr<Connection>> Connection::adopt(ssh_session session, UniqueFd socket,
                                                      bool inactivity_timeout) {
    auto conn = std::make_shared<Connection>(session, std::move(socket), inactivity_timeout);
    TRY(conn->lend_socket());
    return conn;
}

Connection::Connection(ssh_session session, UniqueFd socket, bool inactivity_timeout)
    : socket_(std::move(socket)),
      session_(session),
      kick_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      inactivity_timeout_(inactivity_timeout) {}

Status Connection::lend_socket() {
    if (lent_ >= 0) return {};
    const int copy = ::fcntl(socket_.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail(os_error_text(errno));
    socket_t handed = copy;
    if (ssh_options_set(session_, SSH_OPTIONS_FD, &handed) != SSH_OK) {
        ::close(copy);
        const char* err = ssh_get_error(session_);
        return fail(err && *err ? err : "Could not hand the socket to the SSH session");
    }
    lent_ = copy;
    return {};
}

Connection::~Connection() {
    if (event_) {
        ssh_event_remove_session(event_, session_);
        ssh_event_free(event_);
    }
    if (!ended_ && ssh_is_connected(session_)) ssh_disconnect(session_);
    ssh_free(session_);
    // By now libssh has closed the duplicate if its ssh_connect ever took it up (a session that
    // failed before that leaves it alone); only a duplicate still open on our socket is ours.
    if (lent_ >= 0 && same_open_file(lent_, socket_.get())) ::close(lent_);
    // socket_ closes the original.
}

std::uint64_t Connection::generation() const {
    auto held = lock();
    return generation_;
}

void Connection::kick() {
    const std::uint64_t one = 1;
    if (kick_.get() >= 0) (void)!::write(kick_.get(), &one, sizeof one);
}

void Connection::changed() {
    auto held = lock();
    ++generation_;
    woken_.notify_all();
    if (polling_) kick();
}

void Connection::output_queued() {
    auto held = lock();
    if (polling_ && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING)) kick();
}

void Connection::set_shared() {
    auto held = lock();
    shared_ = true;
}

bool Connection::socket_closed_by_peer() const {
    char byte;
    const ssize_t n = ::recv(socket_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

bool Connection::probe() {
    auto held = lock();
    // libssh takes in one read's worth per pass, so the end behind what the server sent last
    // (a reply nobody waited for) shows only once that has been taken in.
    for (int pass = 0; pass < 64; ++pass) {
        if (end_if_dead()) return false;
        if (socket_closed_by_peer()) {
            // The channels still on the connection learn of the end from their own waits.
            end(library_end_text());
            return false;
        }
        if (polling_ || !event_) return true;
        pollfd p{socket_.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return true;
        ssh_event_dopoll(event_, 0);
        changed();
    }
    return !end_if_dead();
}

void Connection::arm_inactivity() {
    auto held = lock();
    armed_ = true;
    last_activity_ = Clock::now();
}

void Connection::note_activity() {
    auto held = lock();
    last_activity_ = Clock::now();
}

void Connection::pause_inactivity() {
    auto held = lock();
    ++paused_;
}

void Connection::resume_inactivity() {
    auto held = lock();
    if (paused_ > 0) --paused_;
    last_activity_ = Clock::now();
}

Deadline Connection::inactivity_deadline() const {
    auto held = lock();
    if (!inactivity_timeout_ || !armed_ || paused_ > 0) return std::nullopt;
    return last_activity_ + kInactivityTimeout;
}

std::string Connection::end_text() const {
    auto held = lock();
    return end_text_;
}

bool Connection::end_if_dead() {
    auto held = lock();
    if (ended_) return true;
    if (auto d = inactivity_deadline(); d && Clock::now() >= *d) {
        // A holder busy elsewhere past the deadline may not have looked at what the server
        // sent meanwhile; the kernel knows when that came.
        if (auto heard = last_received(); heard && *heard > last_activity_) last_activity_ = *heard;
        if (Clock::now() >= *inactivity_deadline()) {
            end(kInactivityTimeoutText);
            return true;
        }
    }
    if (ssh_get_fd(session_) == SSH_INVALID_SOCKET || (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
        end(library_end_text());
        return true;
    }
    return false;
}

void Connection::end(std::string text) {
    auto held = lock();
    if (ended_) return;
    ended_ = true;
    end_text_ = std::move(text);
    // libssh's duplicate shares the socket, so this ends the TCP connection for both.
    ::shutdown(socket_.get(), SHUT_RDWR);
    woken_.notify_all();
    if (polling_) kick();
}

std::optional<Clock::time_point> Connection::last_received() const {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(socket_.get(), IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return std::nullopt;
    return Clock::now() - std::chrono::milliseconds(info.tcpi_last_data_recv);
}

std::string Connection::library_end_text() const {
    const char* err = ssh_get_error(session_);
    return err && *err ? err : "Disconnected";
}

bool Connection::start_processing() {
    auto held = lock();
    if (event_) return true;
    event_ = ssh_event_new();
    if (!event_) return false;
    if (ssh_event_add_session(event_, session_) != SSH_OK) {
        ssh_event_free(event_);
        event_ = nullptr;
        return false;
    }
    return true;
}

Connection::Wake Connection::wait(Deadline until, int wake_fd, std::optional<std::uint64_t> seen) {
    std::unique_lock held(mutex_);
    for (;;) {
        if (end_if_dead()) return Wake::Ended;
        if (seen && generation_ != *seen) return Wake::Io;
        const auto now = Clock::now();
        Deadline limit = until;
        if (auto idle = inactivity_deadline()) limit = limit ? std::min(*limit, *idle) : *idle;
        if (limit && *limit <= now) {
            if (until && *until <= now) return Wake::Timeout;
            continue;  // the inactivity deadline: end_if_dead() applies it
        }
        Deadline slice = limit;
        if (shared_) slice = slice ? std::min(*slice, now + kSharedWaitSlice) : now + kSharedWaitSlice;
        const std::uint64_t before = generation_;

        // One holder polls the socket; the others follow it, woken by what it processes.
        const std::optional<Wake> woke = polling_ ? wait_as_follower(held, slice, wake_fd, before)
                                                  : wait_as_poller(held, limit, slice, now, wake_fd, before);
        if (woke) return *woke;
    }
}

std::optional<Connection::Wake> Connection::wait_as_follower(std::unique_lock<std::recursive_mutex>& held,
                                                             Deadline slice, int wake_fd, std::uint64_t before) {
    const auto woke = [&] { return generation_ != before || !polling_ || ended_; };
    if (slice)
        woken_.wait_until(held, *slice, woke);
    else
        woken_.wait(held, woke);
    if (generation_ != before) return Wake::Io;
    if (wake_fd >= 0) {
        pollfd p{wake_fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) return Wake::WakeFd;
    }
    if (shared_ && !polling_) return std::nullopt;
    if (shared_ && Clock::now() >= *slice) return Wake::Io;
    return std::nullopt;
}

std::optional<Connection::Wake> Connection::wait_as_poller(std::unique_lock<std::recursive_mutex>& held,
                                                           Deadline limit, Deadline slice, Clock::time_point now,
                                                           int wake_fd, std::uint64_t before) {
    pollfd fds[3] = {{socket_.get(), POLLIN, 0}, {kick_.get(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) fds[0].events |= POLLOUT;
    polling_ = true;
    held.unlock();
    const int n = ::poll(fds, wake_fd >= 0 ? 3 : 2, poll_timeout_ms(slice, now));
    const int poll_errno = errno;
    held.lock();
    polling_ = false;
    woken_.notify_all();  // somebody else may take the poll over
    if (fds[1].revents) {
        std::uint64_t drained;
        (void)!::read(kick_.get(), &drained, sizeof drained);
    }
    if (n < 0 && poll_errno == EINTR) return std::nullopt;
    if (n < 0) {
        end("poll failed");
        return Wake::Ended;
    }
    if (fds[0].revents) {
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) note_activity();
        if (event_) {
            // Fails only with the session (a poll interrupted by a signal leaves it open).
            ssh_event_dopoll(event_, 0);
            // Working through what came can take a while; all of it was received now.
            if (fds[0].revents & POLLIN) note_activity();
            changed();
            if (end_if_dead()) return Wake::Ended;
        }
        return Wake::Io;
    }
    if (wake_fd >= 0 && fds[2].revents) return Wake::WakeFd;
    if (generation_ != before) return Wake::Io;  // taken in by another holder's call
    if (n == 0 && shared_ && slice && (!limit || *slice < *limit)) return Wake::Io;
    // A kick for output to flush, or a deadline: decided at the top of the next turn.
    return std::nullopt;
}

}  // namespace tessel::ssh
