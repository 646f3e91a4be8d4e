/*
 * Turns a host and port into a connected, non-blocking TCP socket. tcp_connect first tries to read
 * the joined "host:port" text as a numeric socket address through parse_socket_address. Only when
 * that fails does it hand the split text to resolve, which asks getaddrinfo for stream addresses.
 * Each candidate Endpoint then goes to connect_one in the resolver's order: the first socket that
 * connects within the per-address timeout is returned, and otherwise the error of the last address
 * tried is. peer_address stands apart and reads back the numeric address a connected socket
 * reached.
 */
#include "ssh/tcp_connect.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/os_error.hpp"

namespace tessel::ssh {
namespace {

using Clock = std::chrono::steady_clock;

// A socket address copied by value into storage large enough for any address family, together with
// the length connect needs to read it.
struct Endpoint {
    sockaddr_storage addr{};
    socklen_t len = 0;
};

// The address text read as one socket address: "1.2.3.4:22" or "[::1]:22" (a scope id allowed).
std::optional<Endpoint> parse_socket_address(const std::string& text) {
    // Splitting at the last colon keeps the colons of a bracketed IPv6 host with the host:
    // "[::1]:22" gives "[::1]" and "22".
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string host = text.substr(0, colon);
    const std::string port_text = text.substr(colon + 1);
    // At most five digits and nothing else, so stoul below cannot throw or overflow; 65536 to
    // 99999 still pass this test and are refused on the next check.
    if (port_text.empty() || port_text.size() > 5 ||
        port_text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long port = std::stoul(port_text);
    if (port > 65535) return std::nullopt;

    Endpoint ep;
    // Only a bracketed host is read as IPv6; AI_NUMERICHOST makes getaddrinfo parse the inner text
    // without any name lookup.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo* res = nullptr;
        if (::getaddrinfo(host.substr(1, host.size() - 2).c_str(), nullptr, &hints, &res) != 0)
            return std::nullopt;
        std::memcpy(&ep.addr, res->ai_addr, res->ai_addrlen);
        ep.len = res->ai_addrlen;
        ::freeaddrinfo(res);
        // The port is written in after the copy, because the lookup was asked for no service.
        reinterpret_cast<sockaddr_in6*>(&ep.addr)->sin6_port = htons(static_cast<std::uint16_t>(port));
        return ep;
    }
    sockaddr_in v4{};
    // inet_pton takes only the strict dotted-quad form, as a socket address text must be.
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) return std::nullopt;
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&ep.addr, &v4, sizeof v4);
    ep.len = sizeof v4;
    return ep;
}

// The hints set no ai_family, so IPv4 and IPv6 addresses may both come back. EAI_SYSTEM means the
// reason is in errno rather than in gai_strerror.
Result<std::vector<Endpoint>> resolve(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (rc == EAI_SYSTEM) return fail(os_error_text(errno));
    if (rc != 0) return fail(std::string("failed to lookup address information: ") + ::gai_strerror(rc));
    // The list is owned from here, so freeaddrinfo runs on every return path.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(res, &::freeaddrinfo);
    std::vector<Endpoint> out;
    for (addrinfo* p = res; p; p = p->ai_next) {
        // An address too long for sockaddr_storage is skipped. If every address is skipped, the
        // list comes back empty and tcp_connect reports that.
        if (p->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Endpoint ep;
        std::memcpy(&ep.addr, p->ai_addr, p->ai_addrlen);
        ep.len = p->ai_addrlen;
        out.push_back(ep);
    }
    return out;
}

Result<UniqueFd> connect_one(const Endpoint& ep, std::chrono::milliseconds timeout) {
    // The socket is non-blocking from creation, so connect either finishes at once, fails at once,
    // or reports EINPROGRESS and is completed by waiting for the socket to become writable.
    UniqueFd fd(::socket(ep.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return fail(os_error_text(errno));
    int rc;
    // The connect is retried for as long as a signal interrupts it.
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&ep.addr), ep.len);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EINPROGRESS) return fail(os_error_text(errno));
    if (rc != 0) {
        // The deadline is fixed once, so a poll resumed after EINTR gets only the time that is
        // left: a 15 s timeout with 4 s already spent leaves a 11000 ms poll.
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The message gives the timeout in whole seconds, so 15000 ms reads as 15 and anything
            // under a second reads as 0.
            if (left.count() <= 0)
                return fail("TCP connect timed out after " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
                            " seconds");
            pollfd p{fd.get(), POLLOUT, 0};
            const int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(os_error_text(errno));
            // n == 0 means the poll ran out of time; the loop goes round again and the deadline
            // check ends it.
            if (n > 0) break;
        }
        // Writability only says the attempt has finished; SO_ERROR tells whether it connected or
        // was refused.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(os_error_text(errno));
        if (err != 0) return fail(os_error_text(err));
    }
    // Nagle's algorithm stalls libssh's small writes (window adjusts, short requests).
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

Result<UniqueFd> tcp_connect(const std::string& host, std::uint16_t port,
                             std::chrono::milliseconds per_address_timeout) {
    // Joining and splitting again at the last colon gives the resolver the host text unchanged,
    // because the port that was added has no colon.
    const std::string address = host + ":" + std::to_string(port);
    std::vector<Endpoint> endpoints;
    if (auto direct = parse_socket_address(address)) {
        endpoints.push_back(*direct);
    } else {
        const auto colon = address.rfind(':');
        TRY_ASSIGN(endpoints, resolve(address.substr(0, colon), address.substr(colon + 1)));
    }
    // Without this check the loop below would not run, and *last would read an empty optional.
    if (endpoints.empty()) return fail("could not resolve to any address");
    std::optional<Error> last;
    for (const auto& ep : endpoints) {
        auto fd = connect_one(ep, per_address_timeout);
        if (fd.ok()) return fd;
        // Only the latest failure is kept, so with several addresses the earlier errors are not
        // reported.
        last = std::move(fd).take_error();
    }
    return *last;
}

Result<std::string> peer_address(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(os_error_text(errno));
    char text[NI_MAXHOST];
    // NI_NUMERICHOST formats the address without a reverse lookup, and a buffer of NI_MAXHOST
    // bytes holds the text.
    const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, text, sizeof text, nullptr, 0,
                                 NI_NUMERICHOST);
    if (rc == EAI_SYSTEM) return fail(os_error_text(errno));
    if (rc != 0) return fail(std::string("failed to read the peer's address: ") + ::gai_strerror(rc));
    return std::string(text);
}

}  // namespace tessel::ssh
