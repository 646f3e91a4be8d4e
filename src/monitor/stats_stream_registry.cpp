/*
 * Tracks running streams by key under one mutex; enter stores increasing tickets from 1, and stay
 * and leave erase an entry only while it still holds the caller's ticket.
 */
#include "monitor/stats_stream_registry.hpp"

namespace tessel::monitor {

StatsStreamRegistry::Ticket StatsStreamRegistry::enter(const StatsStreamKey& key) {
    std::lock_guard lock(mutex_);
    // Stores last_ + 1, which the increment below returns, so tickets start at 1 and 0 can mean a
    // joined start.
    auto [it, inserted] = running_.try_emplace(key, last_ + 1);
    if (!inserted) return 0;
    return ++last_;
}

bool StatsStreamRegistry::stay(const StatsStreamKey& key, Ticket ticket, const bridge::EventSink& events,
                               std::string_view name) {
    std::lock_guard lock(mutex_);
    auto it = running_.find(key);
    if (it == running_.end() || it->second != ticket) return false;
    if (events.has_listener(name)) return true;
    running_.erase(it);
    return false;
}

void StatsStreamRegistry::leave(const StatsStreamKey& key, Ticket ticket) {
    std::lock_guard lock(mutex_);
    auto it = running_.find(key);
    if (it != running_.end() && it->second == ticket) running_.erase(it);
}

bool StatsStreamRegistry::running(const StatsStreamKey& key) const {
    std::lock_guard lock(mutex_);
    return running_.count(key) != 0;
}

}  // namespace tessel::monitor
