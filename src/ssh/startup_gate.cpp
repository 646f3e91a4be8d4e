#include "ssh/startup_gate.hpp"

namespace tessel::ssh {

StartupGate& StartupGate::shared() {
    static StartupGate gate;
    return gate;
}

StartupGate::Turn StartupGate::enter(const std::string& host, std::uint16_t port) {
    std::pair<std::string, std::uint16_t> key{host, port};
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return in_flight_[key] < kLoginsInFlightPerServer; });
    ++in_flight_[key];
    return Turn(this, std::move(key));
}

void StartupGate::leave(const std::pair<std::string, std::uint16_t>& key) {
    std::lock_guard lock(mutex_);
    auto it = in_flight_.find(key);
    if (it != in_flight_.end() && --it->second == 0) in_flight_.erase(it);
    freed_.notify_all();
}

StartupGate::Turn::~Turn() {
    if (gate_) gate_->leave(key_);
}

}  // namespace tessel::ssh
