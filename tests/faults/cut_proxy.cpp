/*
 * A loopback TCP relay whose single worker thread, started by the constructor, polls a wake pipe,
 * the listener and both ends of every relayed pair. cut() and the destructor only set an atomic
 * flag and write a byte to the pipe, and run() then reacts on its own thread. Once cut, the thread
 * closes the listener and stops polling pair descriptors, so bytes sit unread in kernel buffers
 * while every connection stays open.
 */
#include "cut_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace tessel::test {
namespace {

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes until every byte is sent, retrying after EINTR and returning false on an error or a
// zero-byte write.
bool write_all(int fd, const char* data, ssize_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, static_cast<std::size_t>(n));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= w;
    }
    return true;
}

}  // namespace

CutProxy::CutProxy(std::uint16_t target_port) : target_port_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The address has port 0, so bind takes a free port, and getsockname reads back the one
    // chosen. A failure throws before the thread starts.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("the cut proxy could not listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
}

// The thread is joined before any descriptor is closed, because run() may still be polling or
// reading them.
CutProxy::~CutProxy() {
    stop_ = true;
    (void)::write(wake_[1], "x", 1);
    thread_.join();
    for (const auto& p : pairs_) {
        ::close(p.client);
        ::close(p.server);
    }
    if (listener_ >= 0) ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void CutProxy::cut() {
    cut_ = true;
    (void)::write(wake_[1], "x", 1);
}

void CutProxy::run() {
    char buf[64 * 1024];
    while (!stop_) {
        // The listener is closed on this thread, not in cut(), so run() never polls a closed
        // descriptor.
        if (cut_ && listener_ >= 0) {
            ::close(listener_);  // refused from now on
            listener_ = -1;
        }
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
        if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
        // Which pair and side each descriptor polled after the listener belongs to.
        std::vector<std::pair<Pair*, bool>> owners;
        if (!cut_)
            for (auto& p : pairs_) {
                if (!p.client_ended) {
                    fds.push_back({p.client, POLLIN, 0});
                    owners.emplace_back(&p, true);
                }
                if (!p.server_ended) {
                    fds.push_back({p.server, POLLIN, 0});
                    owners.emplace_back(&p, false);
                }
            }
        // The pair descriptors follow the wake pipe and, while open, the listener, so they start
        // at index 1 or 2.
        const std::size_t first_pair = fds.size() - owners.size();
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        // After a wake-up the loop starts over to re-read stop_ and cut_, and other ready
        // descriptors stay ready for the next poll.
        if (fds[0].revents) {
            char drain[16];
            (void)::read(wake_[0], drain, sizeof drain);
            continue;
        }
        // Skipping the pair loop here matters, because push_back may move pairs_ and leave the
        // pointers in owners dangling.
        if (listener_ >= 0 && fds[1].revents) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int server = connect_to(target_port_);
                if (server < 0) {
                    ::close(client);
                } else {
                    pairs_.push_back(Pair{client, server});
                    ++connections_;
                }
            }
            continue;
        }
        for (std::size_t i = first_pair; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            auto [pair, from_client] = owners[i - first_pair];
            const int from = from_client ? pair->client : pair->server;
            const int to = from_client ? pair->server : pair->client;
            // If either read or write fails, the receiving side is half-closed and this direction
            // is no longer polled.
            const ssize_t n = ::read(from, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // An end from either side is passed on as an end to the other.
            if (n <= 0 || !write_all(to, buf, n)) {
                ::shutdown(to, SHUT_WR);
                (from_client ? pair->client_ended : pair->server_ended) = true;
            }
        }
    }
}

}  // namespace tessel::test
