/*
 * Relays each loopback connection to a target port, holding every chunk for half the round trip in
 * each direction. The constructor binds a listener on a kernel-chosen port and starts the accept
 * thread; each accepted client gets a serve thread that connects to the target and runs two Pipes,
 * each with its own reader and writer thread. cut() sets the shared flag and writes to both wake
 * pipes: one stops the acceptor, and the other is never drained, so it stays readable and every
 * reader's poll returns at once. The destructor stops the acceptor, shuts every socket down so the
 * serve threads return, joins them, and only then closes the descriptors.
 */
#include "support/tcp_relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <stdexcept>

namespace tessel::test {
namespace {

using Clock = std::chrono::steady_clock;

// One direction: a reader that timestamps what arrives, a writer that sends each chunk when
// its time has come. An empty chunk is the end of the stream. Once the line is cut both stop
// where they are, and neither passes anything on, an end of stream included.
class Pipe {
public:
    // cut and cut_wake belong to the relay, which outlives every Pipe because serve joins both
    // runs before it returns.
    Pipe(int from, int to, std::chrono::microseconds delay, const std::atomic<bool>& cut, int cut_wake)
        : from_(from), to_(to), delay_(delay), cut_(cut), cut_wake_(cut_wake) {}

    void run() {
        std::thread writer([this] { write_loop(); });
        read_loop();
        writer.join();
    }

private:
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
    };

    void push(std::string bytes) {
        std::lock_guard lock(mutex_);
        // The due time is the arrival time plus the one-way delay: with a 100 ms round trip, a
        // chunk read at t=0 is sent at t=50 ms. The queue keeps arrival order, so later chunks
        // never overtake earlier ones.
        queue_.push_back(Chunk{Clock::now() + delay_, std::move(bytes)});
        ready_.notify_one();
    }

    void read_loop() {
        std::string buf(256 * 1024, '\0');
        for (;;) {
            pollfd p[2] = {{from_, POLLIN, 0}, {cut_wake_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Notifying under the lock means the writer cannot miss the wake-up between testing
            // its predicate and starting to wait.
            if (cut_) {
                std::lock_guard lock(mutex_);
                ready_.notify_one();
                return;
            }
            ssize_t n = ::read(from_, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            // Zero bytes (end of stream) or an error falls through to the empty end-of-stream
            // chunk, which the writer turns into a half-close after the delay.
            if (n <= 0) break;
            push(buf.substr(0, static_cast<std::size_t>(n)));
        }
        push({});
    }

    void write_loop() {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty() || cut_; });
                if (cut_) return;
                chunk = std::move(queue_.front());
                queue_.pop_front();
            }
            // A chunk already past its due time goes out at once, so a backlog drains as fast as
            // send allows.
            std::this_thread::sleep_until(chunk.due);
            if (cut_) return;
            if (chunk.bytes.empty()) {
                ::shutdown(to_, SHUT_WR);
                return;
            }
            const char* p = chunk.bytes.data();
            std::size_t left = chunk.bytes.size();
            while (left > 0) {
                // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE in
                // the test process.
                ssize_t n = ::send(to_, p, left, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    // The far side is gone: stop reading so the other end sees it too.
                    ::shutdown(from_, SHUT_RD);
                    drain();
                    return;
                }
                p += n;
                left -= static_cast<std::size_t>(n);
            }
        }
    }

    void drain() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return !queue_.empty() || cut_; });
            // The queue can be empty after the wait only when the line was cut.
            if (queue_.empty()) return;
            bool end = queue_.front().bytes.empty();
            queue_.pop_front();
            if (end) return;
        }
    }

    int from_, to_;
    std::chrono::microseconds delay_;
    const std::atomic<bool>& cut_;
    int cut_wake_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Chunk> queue_;
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

void no_delay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

TcpRelay::TcpRelay(std::uint16_t target_port, std::chrono::milliseconds round_trip)
    : target_port_(target_port),
      one_way_(std::chrono::duration_cast<std::chrono::microseconds>(round_trip) / 2) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port, which getsockname reads back into port_.
    auto addr = loopback(0);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0 || ::pipe2(cut_wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("tcp relay: cannot listen");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

TcpRelay::~TcpRelay() {
    stopping_ = true;
    (void)!::write(wake_[1], "x", 1);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        // shutdown rather than close: blocked polls and reads in the serve threads return, while
        // the descriptor numbers stay valid and cannot be reused before those threads are joined.
        for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    for (int fd : sockets_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
    for (int fd : {wake_[0], wake_[1], cut_wake_[0], cut_wake_[1]}) ::close(fd);
}

void TcpRelay::cut() {
    cut_ = true;
    (void)!::write(cut_wake_[1], "x", 1);
    (void)!::write(wake_[1], "x", 1);
}

void TcpRelay::accept_loop() {
    for (;;) {
        pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
        if (stopping_ || cut_ || (p[1].revents & POLLIN)) {
            if (cut_) {
                ::close(listener_);  // refused from now on
                listener_ = -1;
            }
            return;
        }
        // EINTR reaches this point with no revents set.
        if (!(p[0].revents & POLLIN)) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // The lock is needed because serve threads also append to sockets_.
        std::lock_guard lock(mutex_);
        sockets_.push_back(client);
        threads_.emplace_back([this, client] { serve(client); });
    }
}

void TcpRelay::serve(int client) {
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto addr = loopback(target_port_);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (server >= 0) ::close(server);
        ::shutdown(client, SHUT_RDWR);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        sockets_.push_back(server);
    }
    ++connections_;
    // Without TCP_NODELAY, small chunks could be held back by Nagle's algorithm, adding delay on
    // top of the configured one.
    no_delay(client);
    no_delay(server);
    Pipe up(client, server, one_way_, cut_, cut_wake_[0]);
    Pipe down(server, client, one_way_, cut_, cut_wake_[0]);
    // The lambda captures the Pipes on this stack by reference, which holds because t is joined
    // before serve returns.
    std::thread t([&] { down.run(); });
    up.run();
    t.join();
}

}  // namespace tessel::test
