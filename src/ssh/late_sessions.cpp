/*
 * Keeps, for each registry and session id, a count of connects under way and an epoch that close
 * bumps. A ticket holds the epoch seen at begin, and finish registers only if that epoch has not
 * moved since. All four calls take one process-wide lock, so a close and a finish never
 * interleave.
 */
#include "ssh/late_sessions.hpp"

#include <mutex>
#include <unordered_map>

namespace tessel::ssh {
namespace {

struct Entry {
    std::uint64_t epoch = 0;  // bumped by every close while connects are under way
    int pending = 0;
};

std::mutex registry_mutex;
std::unordered_map<std::string, Entry> registry;

// Keyed by registry as well, so separate registries (tests) never cancel each other's connects.
std::string key_of(const SshSessions& sessions, const std::string& session_id) {
    // The registry's address is part of the key, so two registries using the same id get different
    // keys.
    return std::to_string(reinterpret_cast<std::uintptr_t>(&sessions)) + '\n' + session_id;
}

void release(const std::string& key) {
    auto it = registry.find(key);
    // The entry is erased when its last pending connect releases it; a close with nothing pending
    // finds no entry, and a later begin starts again at epoch 0.
    if (it != registry.end() && --it->second.pending <= 0) registry.erase(it);
}

}  // namespace

PendingShells& PendingShells::instance() {
    static PendingShells shells;
    return shells;
}

PendingShells::Ticket PendingShells::begin(const SshSessions& sessions, const std::string& session_id) {
    std::lock_guard lock(registry_mutex);
    std::string key = key_of(sessions, session_id);
    Entry& e = registry[key];
    ++e.pending;
    return Ticket{std::move(key), e.epoch};
}

bool PendingShells::finish(const Ticket& ticket, const std::function<void()>& register_session) {
    std::lock_guard lock(registry_mutex);
    auto it = registry.find(ticket.key);
    const bool current = it != registry.end() && it->second.epoch == ticket.epoch;
    if (current) register_session();
    release(ticket.key);
    return current;
}

void PendingShells::abandon(const Ticket& ticket) {
    std::lock_guard lock(registry_mutex);
    release(ticket.key);
}

void PendingShells::close(const SshSessions& sessions, const std::string& session_id,
                          const std::function<void()>& remove_session) {
    std::lock_guard lock(registry_mutex);
    remove_session();
    auto it = registry.find(key_of(sessions, session_id));
    if (it != registry.end()) ++it->second.epoch;
}

}  // namespace tessel::ssh
