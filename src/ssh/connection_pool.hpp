#pragma once
// The connections kept for the program's one-shot work: one-shot commands, the SFTP commands,
// transfers and conversions take a channel on a live, logged-in connection to their server
// when there is one, and open one otherwise. Interactive shells and statistics streams keep
// connections of their own, and validate_ssh always logs in afresh.
//
// Bounds, for servers with OpenSSH's stock limits: at most kLoginsInFlightPerServer logins
// under way per server (StartupGate); at most `channels_per_connection` channels leased on one
// connection (stock MaxSessions is 10), past which another connection is opened; a connection
// nobody has used for `idle_time` is closed. A kept connection has the inactivity rule while
// somebody uses it, and none while it waits in the pool.
//
// A kept connection that is found dead when work is handed to it is replaced without the
// caller noticing, but only up to the step that could have run something on the server
// (lease_and): whatever came after that is answered, never repeated.

#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/result.hpp"
#include "ssh/ssh_client.hpp"

namespace tessel::ssh {

// What a connection is kept under: a different password is a different login.
struct ServerKey {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string pass;
    auto operator<=>(const ServerKey&) const = default;
};

struct PoolLimits {
    std::size_t channels_per_connection = 8;
    std::chrono::milliseconds idle_time{30'000};
};

class ConnectionPool {
    struct Kept;

public:
    explicit ConnectionPool(PoolLimits limits = {});
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // The pool the program's commands use.
    static ConnectionPool& shared();

    enum class Use {
        Channel,     // one channel of the lease's own (a command, a transfer)
        SharedSftp,  // the connection's one SFTP session, shared by the SFTP commands
    };

    // The right to use a kept connection for one piece of work.
    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        ~Lease();

        SshClient& client() { return client_; }
        // The connection was kept from earlier work (rather than opened for this lease).
        bool reused() const { return reused_; }
        // A further channel lease on the same connection, or nothing when the connection has
        // no channel free (or takes no more work).
        std::optional<Lease> another_channel();
        // The connection takes no further work; it closes once its last holder is done.
        void retire();
        // What the layer above keeps with the connection (the shared SFTP session), made by
        // `make` on the first ask.
        template <class T, class Make>
        std::shared_ptr<T> attachment(Make make) {
            return std::static_pointer_cast<T>(attachment_any([&] { return std::shared_ptr<void>(make()); }));
        }

    private:
        friend class ConnectionPool;
        Lease(ConnectionPool* pool, std::shared_ptr<Kept> kept, SshClient client, bool reused, Use use);
        std::shared_ptr<void> attachment_any(const std::function<std::shared_ptr<void>()>& make);

        ConnectionPool* pool_;
        std::shared_ptr<Kept> kept_;
        SshClient client_;
        bool reused_;
        Use use_;
    };

    // A lease on a live connection to `server`, logged in as needed; the login's error text
    // when a new connection cannot be opened.
    Result<Lease> lease(const ServerKey& server, Use use = Use::Channel);

    // A lease and the result of `first` on it: `first` (Lease&) -> Result<T> is the work's
    // first step, up to and including opening its channel, before which nothing has run on the
    // server. On a kept connection that fails it, that connection is let go and the step tried
    // once on a new one.
    template <class T, class First>
    Result<std::pair<Lease, T>> lease_and(const ServerKey& server, Use use, First first) {
        for (int attempt = 0;; ++attempt) {
            TRY_ASSIGN(Lease lease, this->lease(server, use));
            Result<T> got = first(lease);
            if (got.ok()) return std::pair<Lease, T>(std::move(lease), std::move(got).value());
            if (!lease.reused() || attempt > 0) return std::move(got).take_error();
            lease.retire();
        }
    }

    // Connections kept for `server`, live or being opened (for tests).
    std::size_t connections(const ServerKey& server) const;
    // Closes every connection nobody is using, now.
    void close_idle();
    // Whether the thread that closes idle connections is at work (for tests).
    bool reaper_running() const;
    void set_limits(PoolLimits limits);

private:
    using Kepts = std::list<std::shared_ptr<Kept>>;
    void give_back(const std::shared_ptr<Kept>& kept, Use use);
    void start_reaper_locked();
    void reap();
    // The reaper stops for good (at exit, its connections are left to the system).
    void end_reaper();

    mutable std::mutex mutex_;
    std::condition_variable opened_;  // a connection being opened has opened or failed
    std::condition_variable reaper_wake_;
    PoolLimits limits_;
    std::map<ServerKey, Kepts> servers_;
    std::thread reaper_;
    bool reaper_running_ = false;
    bool stopping_ = false;
    bool ended_ = false;
    bool exit_hook_ = false;
};

}  // namespace tessel::ssh
