#pragma once
// The connections kept for the program's one-shot work: one-shot commands, file commands,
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
//
// A server set tighter than the channel bound (MaxSessions 2) refuses the channels past its
// limit. Such a refusal is not the work's answer: nothing ran, so the connection's bound (and
// the server's, for connections opened later) drops to the channels it holds, and the work
// takes a channel elsewhere, on another connection if need be.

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
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/server_login.hpp"
#include "ssh/ssh_client.hpp"
#include "ssh/startup_gate.hpp"

namespace tessel::ssh {

// What a layer above keeps on a kept connection: the work that runs on the connection's one
// kept channel (Use::KeptChannel), shared by every lease that asks for it. It is made on the
// first ask, lives as long as the connection is kept, and is let go before the connection is.
class KeptChannel {
public:
    virtual ~KeptChannel() = default;
};

inline constexpr char kNoReaperText[] = "No thread could be started to close idle connections";

struct PoolLimits {
    std::size_t channels_per_connection = 8;
    std::chrono::milliseconds idle_time{30'000};
};

class ConnectionPool {
    struct Kept;

public:
    // Its logins take their turns at `gate`, which outlives the pool.
    explicit ConnectionPool(StartupGate& gate, PoolLimits limits = {});
    // Stops the pool.
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // The gate every login of the program goes through, this pool's included.
    StartupGate& gate() const { return gate_; }

    // Ends the thread that closes idle connections (joined) and the connections: those nobody
    // uses at once, the others when their last lease is given back. At the program's exit; a
    // second stop does nothing more.
    void stop();

    enum class Use {
        Channel,      // one channel of the lease's own (a command, a transfer)
        KeptChannel,  // the connection's one kept channel, shared by the leases that ask for it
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
        // The server refused this lease's channel: the bound of the connection and of the
        // server drop to what the connection holds besides. Answers whether the work should
        // try again at once (false: the connection held nothing else, so the refusal was not
        // about a limit; the work may try again after a pause, as a channel that was closing
        // may have held the server's last slot).
        bool channel_refused();
        // What is kept on the connection's kept channel, made by `make` (-> shared_ptr<T>) on
        // the first ask. One kind of T per pool: the connection holds one.
        template <class T, class Make>
        std::shared_ptr<T> kept_channel(Make make) {
            static_assert(std::is_base_of_v<KeptChannel, T>);
            return std::static_pointer_cast<T>(
                kept_channel_any([&] { return std::shared_ptr<KeptChannel>(make()); }));
        }

    private:
        friend class ConnectionPool;
        Lease(ConnectionPool* pool, std::shared_ptr<Kept> kept, SshClient client, bool reused, Use use,
              ServerLogin server);
        std::shared_ptr<KeptChannel> kept_channel_any(const std::function<std::shared_ptr<KeptChannel>()>& make);

        ConnectionPool* pool_;
        std::shared_ptr<Kept> kept_;
        SshClient client_;
        bool reused_;
        Use use_;
        ServerLogin server_;
    };

    // A lease on a live connection to `server`, logged in as needed; the login's error text
    // when a new connection cannot be opened.
    Result<Lease> lease(const ServerLogin& server, Use use = Use::Channel);

    // A lease and the result of `first` on it: `first` (Lease&) -> Result<T> is the work's
    // first step, up to and including opening its channel, before which nothing has run on the
    // server. On a kept connection that fails it, that connection is let go and the step tried
    // once on a new one.
    template <class T, class First>
    Result<std::pair<Lease, T>> lease_and(const ServerLogin& server, Use use, First first) {
        int refusals = 0;
        for (int attempt = 0;;) {
            TRY_ASSIGN(Lease lease, this->lease(server, use));
            Result<T> got = first(lease);
            if (got.ok()) return std::pair<Lease, T>(std::move(lease), std::move(got).value());
            if (is_channel_refusal(got.error()) && refusals < kChannelRefusalsTried) {
                const bool at_once = lease.channel_refused();
                { Lease done = std::move(lease); }
                if (!at_once) pause_after_refusal(refusals);
                ++refusals;
                continue;
            }
            if (!lease.reused() || attempt > 0) return std::move(got).take_error();
            lease.retire();
            ++attempt;
        }
    }

    // A server's refusal of a channel that a limit of its may explain.
    static bool is_channel_refusal(const std::string& error);

    // Connections kept for `server`, live or being opened (for tests).
    std::size_t connections(const ServerLogin& server) const;
    // Closes every connection nobody is using, now.
    void close_idle();
    // Whether the thread that closes idle connections is at work (for tests).
    bool reaper_running() const;
    void set_limits(PoolLimits limits);

    // The channels a connection to `server` takes at most, as learned from its refusals.
    std::size_t channel_bound(const ServerLogin& server) const;

private:
    static constexpr int kChannelRefusalsTried = 8;
    static void pause_after_refusal(int refusals);
    std::size_t bound_locked(const ServerLogin& server) const;
    using Kepts = std::list<std::shared_ptr<Kept>>;
    void give_back(const std::shared_ptr<Kept>& kept, Use use);
    // Starts the thread that closes idle connections, if it is not at work; fails only when no
    // thread can be had.
    Status start_reaper_locked();
    // Takes the connections nobody uses out of the pool; with retire_busy, the ones in use close
    // when their last lease is given back.
    std::vector<std::shared_ptr<Kept>> take_idle_locked(bool retire_busy);
    static void close_all(std::vector<std::shared_ptr<Kept>>& kepts);
    void reap();

    StartupGate& gate_;
    mutable std::mutex mutex_;
    std::condition_variable opened_;  // a connection being opened has opened or failed
    std::condition_variable reaper_wake_;
    PoolLimits limits_;
    std::map<ServerLogin, Kepts> servers_;
    std::map<ServerLogin, std::size_t> learned_bounds_;
    std::thread reaper_;
    bool reaper_running_ = false;
    bool stopping_ = false;
    bool ended_ = false;
};

}  // namespace tessel::ssh
