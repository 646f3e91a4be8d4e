#pragma once
// Tiny TCP peers for what a real sshd cannot be made to do: a server silent after accepting,
// one that hangs up before the key exchange, and (as a proxy in front of the real sshd) one
// slow to answer the password.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessel::test {

inline int listen_loopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on loopback");
    port = ntohs(addr.sin_port);
    return fd;
}

inline bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Accepts one connection and runs the script on it; the connection is closed when the script
// returns. stop() (or the destructor) ends a script waiting in wait_stop().
class ScriptedPeer {
public:
    using Script = std::function<void(int fd, ScriptedPeer& peer)>;

    explicit ScriptedPeer(Script script) : listen_fd_(listen_loopback(port_)) {
        thread_ = std::thread([this, script = std::move(script)] {
            pollfd p{listen_fd_, POLLIN, 0};
            while (!stopping_ && ::poll(&p, 1, 50) == 0) {
            }
            if (stopping_) return;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            accepted_ = true;
            script(fd, *this);
            ::close(fd);
            served_ = true;
        });
    }
    ~ScriptedPeer() { stop(); }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::uint16_t port() const { return port_; }
    bool accepted() const { return accepted_; }
    // The script has run and its connection is closed.
    bool served() const { return served_; }
    bool stopping() const { return stopping_; }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (listen_fd_ >= 0) ::close(listen_fd_);
        listen_fd_ = -1;
    }
    // For scripts: waits until stop().
    void wait_stop() const {
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

private:
    std::uint16_t port_ = 0;
    int listen_fd_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> accepted_{false};
    std::atomic<bool> served_{false};
    std::thread thread_;
};

// A proxy in front of a real sshd that holds back everything the server sends once the client
// has sent its password request, for `delay`. The key exchange is read in the clear up to the
// client's NEWKEYS; after it the client sends its service request, waits for the answer, then
// sends the authentication request: the first client bytes after some server bytes.
class SlowPasswordProxy {
public:
    SlowPasswordProxy(std::uint16_t target_port, std::chrono::milliseconds delay)
        : peer_([this, target_port, delay](int client, ScriptedPeer& peer) { run(client, target_port, delay, peer); }) {}
    std::uint16_t port() const { return peer_.port(); }

private:
    enum Phase { kKex, kAwaitServiceRequest, kServiceRequested, kServerAnswered, kHolding };

    void run(int client, std::uint16_t target_port, std::chrono::milliseconds delay, ScriptedPeer& peer) {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(target_port);
        if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        std::string clear;  // client bytes not yet parsed, before its NEWKEYS
        bool banner_seen = false;
        std::chrono::steady_clock::time_point release_at{};
        char buf[65536];
        for (;;) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) < 0) break;
            if (peer.stopping()) break;
            if (p[0].revents) {
                const ssize_t n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0) break;
                std::size_t encrypted = 0;
                if (phase_ == kKex) {
                    clear.append(buf, static_cast<std::size_t>(n));
                    encrypted = parse_kex(clear, banner_seen);
                } else {
                    encrypted = static_cast<std::size_t>(n);
                }
                if (encrypted > 0) {
                    if (phase_ == kAwaitServiceRequest) phase_ = kServiceRequested;
                    else if (phase_ == kServerAnswered) {
                        phase_ = kHolding;
                        release_at = std::chrono::steady_clock::now() + delay;
                    }
                }
                if (!send_all(server, buf, static_cast<std::size_t>(n))) break;
            }
            if (p[1].revents) {
                const ssize_t n = ::recv(server, buf, sizeof buf, 0);
                if (n <= 0) break;
                if (phase_ == kHolding) std::this_thread::sleep_until(release_at);
                if (phase_ == kServiceRequested) phase_ = kServerAnswered;
                if (!send_all(client, buf, static_cast<std::size_t>(n))) break;
            }
        }
        ::close(server);
    }

    // Consumes complete clear-text items; answers how many bytes followed the client's NEWKEYS.
    std::size_t parse_kex(std::string& clear, bool& banner_seen) {
        if (!banner_seen) {
            const auto eol = clear.find("\r\n");
            if (eol == std::string::npos) return 0;
            clear.erase(0, eol + 2);
            banner_seen = true;
        }
        while (clear.size() >= 6) {
            const auto* b = reinterpret_cast<const unsigned char*>(clear.data());
            const std::uint32_t len = (std::uint32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
            if (clear.size() < 4 + std::size_t(len)) return 0;
            const unsigned char type = b[5];
            clear.erase(0, 4 + std::size_t(len));
            if (type == 21) {  // SSH_MSG_NEWKEYS
                phase_ = kAwaitServiceRequest;
                return clear.size();
            }
        }
        return 0;
    }

    Phase phase_ = kKex;
    ScriptedPeer peer_;
};

}  // namespace tessel::test
