#pragma once
// How many logins may be under way to one server at a time. A stock OpenSSH server
// (MaxStartups 10:30:100) starts dropping new connections at random once 10 of them are not
// yet authenticated ("Connection reset by peer"), so a burst of commands takes turns here
// instead: the connections past the bound wait until one of the earlier ones is logged in or
// has failed.
//
// A server set tighter than the bound (MaxStartups 3:30:10) still drops some: each drop lowers
// that server's bound to the logins that were under way beside the dropped one, and the
// dropped login waits a while before it takes a turn again. A run of logins that go through
// lets the bound grow back by one.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tessel::ssh {

// Well below the stock 10, which other clients of the same server (the user's own ssh, a second
// copy of the program) share with us.
inline constexpr std::size_t kLoginsInFlightPerServer = 4;

// One per process, shared by every login the program makes (the kept connections, shells,
// statistics streams, tools): the bound is about the whole program's crowd at a server's door.
class StartupGate {
public:
    StartupGate() = default;
    StartupGate(const StartupGate&) = delete;
    StartupGate& operator=(const StartupGate&) = delete;

    // One turn, held from the TCP connect until the login has answered.
    class Turn {
    public:
        Turn(Turn&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)), key_(std::move(other.key_)) {}
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        ~Turn();

        // The server dropped this turn's connection before it said a word (its MaxStartups):
        // the server's bound drops to the logins beside it, and the turn ends. Answers how long
        // to wait before trying again, growing with the drops seen in a row; nothing when the
        // login was alone at the door at its first try, as a server that closes at once on
        // everybody is not turning a crowd away.
        std::optional<std::chrono::milliseconds> dropped(int drops_in_a_row);
        // The login went through: after a run of them a lowered bound grows by one again, as a
        // drop may have come from somebody else's crowd at the same door.
        void logged_in();

    private:
        friend class StartupGate;
        Turn(StartupGate* gate, std::pair<std::string, std::uint16_t> key) : gate_(gate), key_(std::move(key)) {}
        StartupGate* gate_;
        std::pair<std::string, std::uint16_t> key_;
    };

    // Waits for a turn at host:port.
    Turn enter(const std::string& host, std::uint16_t port);

    // How many logins may be under way at host:port now (for tests).
    std::size_t bound(const std::string& host, std::uint16_t port);

private:
    using Key = std::pair<std::string, std::uint16_t>;
    void leave(const Key& key);
    std::size_t bound_locked(const Key& key) const;

    std::mutex mutex_;
    std::condition_variable freed_;
    std::map<Key, std::size_t> in_flight_;
    std::map<Key, std::size_t> learned_;  // servers found tighter than kLoginsInFlightPerServer
    std::map<Key, std::size_t> through_;  // logins through since the bound last changed
};

}  // namespace tessel::ssh
