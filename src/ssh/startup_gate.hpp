#pragma once
// How many logins may be under way to one server at a time. A stock OpenSSH server
// (MaxStartups 10:30:100) starts dropping new connections at random once 10 of them are not
// yet authenticated ("Connection reset by peer"), so a burst of commands takes turns here
// instead: the connections past the bound wait until one of the earlier ones is logged in or
// has failed.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace tessel::ssh {

// Well below the stock 10, which other clients of the same server (the user's own ssh, a second
// copy of the program) share with us.
inline constexpr std::size_t kLoginsInFlightPerServer = 4;

class StartupGate {
public:
    static StartupGate& shared();

    // One turn, held from the TCP connect until the login has answered.
    class Turn {
    public:
        Turn(Turn&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)), key_(std::move(other.key_)) {}
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        ~Turn();

    private:
        friend class StartupGate;
        Turn(StartupGate* gate, std::pair<std::string, std::uint16_t> key) : gate_(gate), key_(std::move(key)) {}
        StartupGate* gate_;
        std::pair<std::string, std::uint16_t> key_;
    };

    // Waits for a turn at host:port.
    Turn enter(const std::string& host, std::uint16_t port);

private:
    void leave(const std::pair<std::string, std::uint16_t>& key);

    std::mutex mutex_;
    std::condition_variable freed_;
    std::map<std::pair<std::string, std::uint16_t>, std::size_t> in_flight_;
};

}  // namespace tessel::ssh
