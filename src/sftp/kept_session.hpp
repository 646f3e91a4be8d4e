#pragma once
// The SFTP commands' road on a kept connection: one SFTP session per connection, on its kept
// channel, opened on first use and shared by every SFTP command that runs on that connection at
// the same time (their requests are told apart by id). A session found broken, or on a
// connection that has ended, is replaced by the next command that asks for it. Transfers open
// sessions of their own (sftp_channel.hpp), so a copy never queues a listing behind its
// megabytes.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/result.hpp"
#include "sftp/session.hpp"
#include "ssh/connection_pool.hpp"

namespace tessel::sftp {

class KeptSession : public ssh::KeptChannel {
public:
    // The connection's session, opened on it when there is none or the last one broke.
    Result<std::shared_ptr<Session>> get(ssh::SshClient& client);

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool opening_ = false;
    std::shared_ptr<Session> session_;
};

// Runs one SFTP command's operation (Session&) -> Result<T> on the kept session of `server`.
// Only what never reached the server may be tried again on a new connection: opening the
// session, and an operation whose first request could not be handed over at all because the
// kept connection had already ended. Once a request has gone out, its answer is the command's.
template <class Operation>
auto on_kept_session(ssh::ConnectionPool& pool, const ServerLogin& server, Operation operation)
    -> decltype(operation(std::declval<Session&>())) {
    using Kept = std::pair<ssh::ConnectionPool::Lease, std::shared_ptr<Session>>;
    for (int attempt = 0;; ++attempt) {
        TRY_ASSIGN(Kept kept, (pool.lease_and<std::shared_ptr<Session>>(
                                  server, ssh::ConnectionPool::Use::KeptChannel, [](ssh::ConnectionPool::Lease& lease) {
                                      auto shared = lease.kept_channel<KeptSession>(
                                          [] { return std::make_shared<KeptSession>(); });
                                      return shared->get(lease.client());
                                  })));
        const std::uint64_t sent_before = kept.second->packets_sent();
        auto answer = operation(*kept.second);
        const bool unsent = !answer.ok() && kept.first.reused() && kept.first.client().connection().end_if_dead() &&
                            kept.second->packets_sent() == sent_before;
        if (!unsent || attempt > 0) return answer;
        kept.first.retire();
    }
}

}  // namespace tessel::sftp
