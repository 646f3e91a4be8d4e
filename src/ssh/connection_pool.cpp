#include "ssh/connection_pool.hpp"

#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tessel::ssh {

struct ConnectionPool::Kept {
    std::shared_ptr<Connection> connection;  // empty while it is being opened, or when that failed
    bool opening = true;
    std::string open_error;
    bool retired = false;
    std::size_t channels = 0;  // Use::Channel leases
    std::size_t users = 0;     // every lease
    bool kept_slot = false;    // one channel is the kept channel's (Use::KeptChannel)
    std::shared_ptr<KeptChannel> kept_channel;
    Clock::time_point idle_since{};
    std::size_t bound = SIZE_MAX;  // channels the server takes on it, once it refused one
};

ConnectionPool::ConnectionPool(StartupGate& gate, PoolLimits limits) : gate_(gate), limits_(limits) {}

ConnectionPool::~ConnectionPool() {
    stop();
    for (auto& [key, kepts] : servers_)
        for (auto& k : kepts) k->kept_channel.reset();
    servers_.clear();
}

void ConnectionPool::stop() {
    std::thread reaper;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        reaper_wake_.notify_all();
        reaper = std::move(reaper_);
    }
    if (reaper.joinable()) reaper.join();
    std::vector<std::shared_ptr<Kept>> idle;
    {
        std::lock_guard lock(mutex_);
        idle = take_idle_locked(/*retire_busy=*/true);
    }
    close_all(idle);
}

std::vector<std::shared_ptr<ConnectionPool::Kept>> ConnectionPool::take_idle_locked(bool retire_busy) {
    std::vector<std::shared_ptr<Kept>> idle;
    for (auto s = servers_.begin(); s != servers_.end();) {
        for (auto it = s->second.begin(); it != s->second.end();) {
            if ((*it)->users == 0 && !(*it)->opening) {
                idle.push_back(*it);
                it = s->second.erase(it);
            } else {
                // Closed by the last lease's give_back.
                if (retire_busy) (*it)->retired = true;
                ++it;
            }
        }
        s = s->second.empty() ? servers_.erase(s) : std::next(s);
    }
    return idle;
}

void ConnectionPool::close_all(std::vector<std::shared_ptr<Kept>>& kepts) {
    for (auto& k : kepts) {
        k->kept_channel.reset();
        k->connection.reset();
    }
}

bool ConnectionPool::reaper_running() const {
    std::lock_guard lock(mutex_);
    return reaper_running_;
}

void ConnectionPool::set_limits(PoolLimits limits) {
    std::lock_guard lock(mutex_);
    limits_ = limits;
    reaper_wake_.notify_all();
}

std::size_t ConnectionPool::connections(const ServerLogin& server) const {
    std::lock_guard lock(mutex_);
    auto it = servers_.find(server);
    return it == servers_.end() ? 0 : it->second.size();
}

bool ConnectionPool::is_channel_refusal(const std::string& error) {
    // An unknown channel type is no limit: asking elsewhere would get the same answer.
    return error.rfind("Failed to open channel (", 0) == 0 && error.find("UnknownChannelType") == std::string::npos;
}

void ConnectionPool::pause_after_refusal(int refusals) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * (refusals + 1)));
}

std::size_t ConnectionPool::bound_locked(const ServerLogin& server) const {
    auto it = learned_bounds_.find(server);
    return it == learned_bounds_.end() ? limits_.channels_per_connection
                                       : std::min(it->second, limits_.channels_per_connection);
}

std::size_t ConnectionPool::channel_bound(const ServerLogin& server) const {
    std::lock_guard lock(mutex_);
    return bound_locked(server);
}

Result<ConnectionPool::Lease> ConnectionPool::lease(const ServerLogin& server, Use use) {
    std::unique_lock lock(mutex_);
    for (;;) {
        Kepts& kepts = servers_[server];
        const std::size_t server_bound = bound_locked(server);
        std::shared_ptr<Kept> chosen;
        for (auto& k : kepts) {
            if (k->retired || (!k->opening && !k->connection)) continue;
            const std::size_t held = k->channels + (k->kept_slot ? 1 : 0);
            if (use == Use::KeptChannel && k->kept_slot) {
                chosen = k;
                break;
            }
            if (held < std::min(server_bound, k->bound) && !chosen) {
                chosen = k;
                if (use == Use::Channel) break;
            }
        }

        if (!chosen) {
            auto fresh = std::make_shared<Kept>();
            fresh->users = 1;
            if (use == Use::Channel) ++fresh->channels;
            else fresh->kept_slot = true;
            kepts.push_back(fresh);
            lock.unlock();
            auto client = SshClient::connect(gate_, server.host, server.port, server.user, server.pass);
            lock.lock();
            fresh->opening = false;
            opened_.notify_all();
            if (!client.ok()) {
                fresh->open_error = client.error();
                servers_[server].remove(fresh);
                return std::move(client).take_error();
            }
            fresh->connection = client->shared_connection();
            fresh->connection->set_shared();
            return Lease(this, fresh, std::move(client).value(), false, use, server);
        }

        const bool was_idle = chosen->users == 0 && !chosen->opening;
        ++chosen->users;
        if (use == Use::Channel) ++chosen->channels;
        else chosen->kept_slot = true;

        if (chosen->opening) {
            opened_.wait(lock, [&] { return !chosen->opening; });
            if (!chosen->connection) {
                --chosen->users;
                if (use == Use::Channel) --chosen->channels;
                // Everybody waiting on this login gets its answer.
                return fail(chosen->open_error);
            }
            return Lease(this, chosen, SshClient(chosen->connection), false, use, server);
        }
        // What the server sent while nobody looked (its end, if it has gone) is seen now: a
        // connection closed by the server (restarted, or the network changed) is let go here,
        // before anything of this work is sent on it. Others may be using it too; they learn
        // of its end from their own waits. The look is libssh work, which may wait for another
        // holder's call on the connection: it is made with the pool let go (this lease, counted
        // above, keeps the connection in the pool meanwhile), so leases to other servers and
        // connections go on.
        const std::shared_ptr<Connection> looked_at = chosen->connection;
        lock.unlock();
        const bool alive = looked_at->probe();
        lock.lock();
        if (!alive || chosen->retired) {
            --chosen->users;
            if (use == Use::Channel) --chosen->channels;
            if (!alive) chosen->retired = true;
            if (chosen->users == 0) {
                servers_[server].remove(chosen);
                std::shared_ptr<KeptChannel> kept_channel = std::move(chosen->kept_channel);
                std::shared_ptr<Connection> connection = std::move(chosen->connection);
                lock.unlock();
                kept_channel.reset();
                connection.reset();
                lock.lock();
            }
            continue;
        }
        if (was_idle) chosen->connection->resume_inactivity();
        return Lease(this, chosen, SshClient(chosen->connection), true, use, server);
    }
}

void ConnectionPool::give_back(const std::shared_ptr<Kept>& kept, Use use) {
    std::shared_ptr<Connection> connection;
    std::shared_ptr<KeptChannel> kept_channel;
    std::unique_lock lock(mutex_);
    // The last holder looks whether the connection is still alive before it is kept, with the
    // pool let go (libssh work); its lease still counts meanwhile, so nobody takes the
    // connection for idle under it.
    bool dead = false;
    if (kept->users == 1 && !kept->retired && kept->connection) {
        const std::shared_ptr<Connection> looked_at = kept->connection;
        lock.unlock();
        dead = looked_at->end_if_dead();
        lock.lock();
    }
    --kept->users;
    if (use == Use::Channel) --kept->channels;
    if (kept->users > 0) return;
    bool keep = !dead && !kept->retired && kept->connection;
    if (keep) {
        kept->idle_since = Clock::now();
        kept->connection->pause_inactivity();
        // Without the thread that closes idle connections, nothing would ever close this one:
        // it goes now instead of being kept.
        keep = start_reaper_locked().ok();
    }
    if (!keep) {
        for (auto& [key, kepts] : servers_) kepts.remove(kept);
        connection = std::move(kept->connection);
        kept_channel = std::move(kept->kept_channel);
    }
    lock.unlock();
    kept_channel.reset();
    connection.reset();
}

Status ConnectionPool::start_reaper_locked() {
    if (ended_) return {};
    if (reaper_running_) {
        reaper_wake_.notify_all();
        return {};
    }
    if (reaper_.joinable()) reaper_.join();  // it has finished its loop
    // Called from a lease's destructor among others: a thread that cannot be had is an answer
    // for the caller, never an exception out of a destructor.
    try {
        reaper_ = std::thread([this] { reap(); });
    } catch (const std::system_error& e) {
        return fail(std::string(kNoReaperText) + ": " + e.code().message() + " (os error " +
                    std::to_string(e.code().value()) + ")");
    }
    reaper_running_ = true;
    return {};
}

void ConnectionPool::reap() {
    std::unique_lock lock(mutex_);
    while (!stopping_ && !ended_) {
        const auto now = Clock::now();
        std::vector<std::shared_ptr<Kept>> expired;
        std::optional<Clock::time_point> next;
        for (auto s = servers_.begin(); s != servers_.end();) {
            for (auto it = s->second.begin(); it != s->second.end();) {
                const auto& k = *it;
                if (k->users == 0 && !k->opening) {
                    const auto due = k->idle_since + limits_.idle_time;
                    if (now >= due) {
                        expired.push_back(k);
                        it = s->second.erase(it);
                        continue;
                    }
                    next = next ? std::min(*next, due) : due;
                }
                ++it;
            }
            s = s->second.empty() ? servers_.erase(s) : std::next(s);
        }
        if (!expired.empty()) {
            lock.unlock();
            close_all(expired);
            expired.clear();
            lock.lock();
            continue;
        }
        // Nothing idle: wait for the next connection to fall idle. The reaper stays until the
        // pool is emptied or stopped, so no finished thread is ever left unjoined behind the
        // program's pool, which is stopped at exit and never destroyed.
        if (!next) {
            reaper_wake_.wait(lock);
            continue;
        }
        reaper_wake_.wait_until(lock, *next);
    }
    reaper_running_ = false;
}

void ConnectionPool::close_idle() {
    std::vector<std::shared_ptr<Kept>> idle;
    {
        std::lock_guard lock(mutex_);
        idle = take_idle_locked(/*retire_busy=*/false);
    }
    close_all(idle);
    // With nothing left to watch the reaper ends; it is joined here, so no thread of the pool's
    // outlives a caller that emptied it.
    std::thread reaper;
    {
        std::lock_guard lock(mutex_);
        if (!servers_.empty()) return;
        stopping_ = true;
        reaper_wake_.notify_all();
        reaper = std::move(reaper_);
    }
    if (reaper.joinable()) reaper.join();
    std::unique_lock lock(mutex_);
    stopping_ = false;
    reaper_running_ = false;
    for (auto& [key, kepts] : servers_)
        for (auto& k : kepts)
            if (k->users == 0 && !k->opening) {
                if (start_reaper_locked().ok()) return;
                // Without its thread nothing would close the idle ones later: they go now.
                idle = take_idle_locked(/*retire_busy=*/false);
                lock.unlock();
                close_all(idle);
                return;
            }
}

ConnectionPool::Lease::Lease(ConnectionPool* pool, std::shared_ptr<Kept> kept, SshClient client, bool reused,
                             Use use, ServerLogin server)
    : pool_(pool),
      kept_(std::move(kept)),
      client_(std::move(client)),
      reused_(reused),
      use_(use),
      server_(std::move(server)) {}

ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      kept_(std::move(other.kept_)),
      client_(std::move(other.client_)),
      reused_(other.reused_),
      use_(other.use_),
      server_(std::move(other.server_)) {}

ConnectionPool::Lease::~Lease() {
    if (pool_) pool_->give_back(kept_, use_);
}

std::optional<ConnectionPool::Lease> ConnectionPool::Lease::another_channel() {
    // Whether the connection is still alive is libssh work, looked at with the pool let go;
    // this lease keeps the connection meanwhile.
    if (client_.connection().end_if_dead()) return std::nullopt;
    std::lock_guard lock(pool_->mutex_);
    Kept& k = *kept_;
    if (k.retired || !k.connection) return std::nullopt;
    if (k.channels + (k.kept_slot ? 1 : 0) >= std::min(pool_->bound_locked(server_), k.bound)) return std::nullopt;
    ++k.users;
    ++k.channels;
    return Lease(pool_, kept_, SshClient(k.connection), true, Use::Channel, server_);
}

bool ConnectionPool::Lease::channel_refused() {
    std::lock_guard lock(pool_->mutex_);
    Kept& k = *kept_;
    if (use_ == Use::KeptChannel) {
        // The connection's one kept channel is shared by every lease that asks for it: it cannot
        // move, so the work on it goes to a connection of its own.
        k.retired = true;
        if (k.channels == 0) return false;
        auto& learned = pool_->learned_bounds_[server_];
        learned = std::min({learned == 0 ? SIZE_MAX : learned, k.channels, pool_->limits_.channels_per_connection});
        return true;
    }
    const std::size_t besides = k.channels - 1 + (k.kept_slot ? 1 : 0);
    if (besides == 0) return false;
    k.bound = std::min(k.bound, besides);
    auto it = pool_->learned_bounds_.find(server_);
    pool_->learned_bounds_[server_] = it == pool_->learned_bounds_.end() ? besides : std::min(it->second, besides);
    return true;
}

void ConnectionPool::Lease::retire() {
    std::lock_guard lock(pool_->mutex_);
    kept_->retired = true;
}

std::shared_ptr<KeptChannel> ConnectionPool::Lease::kept_channel_any(
    const std::function<std::shared_ptr<KeptChannel>()>& make) {
    std::lock_guard lock(pool_->mutex_);
    if (!kept_->kept_channel) kept_->kept_channel = make();
    return kept_->kept_channel;
}

}  // namespace tessel::ssh
