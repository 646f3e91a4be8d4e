#pragma once
// A mutex-guarded map of live sessions keyed by the page's session id. Each call holds the
// lock for one map operation; a replaced or removed value is dropped before the lock is
// released, so dropping must be quick (signal the session, never wait on the network).

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tessel {

template <class Session>
class SessionMap {
public:
    void insert(const std::string& id, std::unique_ptr<Session> session) {
        std::lock_guard lock(mutex_);
        auto& slot = map_[id];
        slot.reset();  // the replaced session goes first
        slot = std::move(session);
    }

    // Calls fn(Session&) under the lock; returns false when the id is unknown.
    template <class Fn>
    bool with(const std::string& id, Fn&& fn) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(id);
        if (it == map_.end()) return false;
        fn(*it->second);
        return true;
    }

    bool remove(const std::string& id) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(id);
        if (it == map_.end()) return false;
        it->second.reset();
        map_.erase(it);
        return true;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return map_.size();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<Session>> map_;
};

}  // namespace tessel
