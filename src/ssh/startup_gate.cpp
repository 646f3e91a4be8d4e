#include "ssh/startup_gate.hpp"

#include <algorithm>
#include <optional>
#include <random>

namespace tessel::ssh {

std::size_t StartupGate::bound_locked(const Key& key) const {
    auto it = learned_.find(key);
    return it == learned_.end() ? kLoginsInFlightPerServer : it->second;
}

std::size_t StartupGate::bound(const std::string& host, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    return bound_locked({host, port});
}

StartupGate::Turn StartupGate::enter(const std::string& host, std::uint16_t port) {
    Key key{host, port};
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return in_flight_[key] < bound_locked(key); });
    ++in_flight_[key];
    return Turn(this, std::move(key));
}

void StartupGate::leave(const Key& key) {
    std::lock_guard lock(mutex_);
    auto it = in_flight_.find(key);
    if (it != in_flight_.end() && --it->second == 0) in_flight_.erase(it);
    freed_.notify_all();
}

void StartupGate::Turn::logged_in() {
    if (!gate_) return;
    std::lock_guard lock(gate_->mutex_);
    auto it = gate_->learned_.find(key_);
    if (it == gate_->learned_.end()) return;
    // Twice the bound's worth of logins in a row, none dropped.
    if (++gate_->through_[key_] < 2 * it->second) return;
    gate_->through_.erase(key_);
    if (++it->second >= kLoginsInFlightPerServer) gate_->learned_.erase(it);
    gate_->freed_.notify_all();
}

StartupGate::Turn::~Turn() {
    if (gate_) gate_->leave(key_);
}

std::optional<std::chrono::milliseconds> StartupGate::Turn::dropped(int drops_in_a_row) {
    StartupGate* gate = std::exchange(gate_, nullptr);
    if (!gate) return std::nullopt;
    std::size_t beside = 0;
    {
        std::lock_guard lock(gate->mutex_);
        beside = gate->in_flight_[key_] - 1;
        // The server took the others under way beside this one: that many at most from now on.
        if (beside > 0) {
            gate->learned_[key_] = std::min(beside, gate->bound_locked(key_));
            gate->through_.erase(key_);
        }
    }
    gate->leave(key_);
    // Alone, it was not our crowd at the door: a server that closes at once says no to all.
    if (beside == 0 && drops_in_a_row == 0) return std::nullopt;
    // sshd's random early drop lets a later try through; logins dropped together spread out.
    thread_local std::minstd_rand jitter{std::random_device{}()};
    const int base = 100 << std::min(drops_in_a_row, 4);
    return std::chrono::milliseconds(base + static_cast<int>(jitter() % static_cast<unsigned>(base)));
}

}  // namespace tessel::ssh
