#pragma once
// A mutex-guarded map of live sessions keyed by the page's session id. Each call holds the
// lock for one map operation; a replaced or removed value is dropped before the lock is
// released, so dropping must be quick (signal the session, never wait on the network).
//
// Beside the map, the starts and closes that cross: a tab closed while its session is still
// starting (or before its start has even arrived) must not leave a session running that no tab
// can close. A start runs between begin_start and its Start's finish; a close (close, not
// remove) of an id
//   - drops the session registered under it, if any;
//   - cancels every start of the id under way: such a start registers nothing when it finishes,
//     and its session is released at once; a start that waits on something (a login) hears of
//     it through the stop it gave (Start::on_close), so it ends now rather than when it would
//     have finished;
//   - when neither was there, is remembered: the next start of the id is not carried out.
// Tab ids are fresh UUIDs, never reused after the tab is gone, so a remembered close only
// ever meets the late start of its own tab. The remembered ids are bounded: a late start
// follows its close within moments, so only the latest ids need remembering. Starts for one
// id that overlap without a close keep the usual rule: each replaces the one registered before.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace tessel {

template <class Session>
class SessionMap {
    struct Starting {
        std::uint64_t epoch = 0;  // bumped by every close while starts are under way
        int pending = 0;
        // The stops of the starts under way (Start::on_close), by the start's serial number.
        std::map<std::uint64_t, std::function<void()>> stops;
    };

public:
    static constexpr std::size_t kRememberedCloses = 256;

    // One start under way, from begin_start until finish (or until it goes, unfinished: the
    // start failed and registers nothing).
    class Start {
    public:
        Start(Start&& other) noexcept
            : map_(std::exchange(other.map_, nullptr)),
              id_(std::move(other.id_)),
              epoch_(other.epoch_),
              serial_(other.serial_) {}
        Start& operator=(Start&&) = delete;
        Start(const Start&) = delete;
        ~Start() {
            if (map_) map_->end_start(*this, nullptr);
        }

        // The id was closed before this start began: it is not to be carried out.
        bool closed_before() const { return map_ == nullptr; }

        // What a close of the id while this start is under way calls (once, without the map's
        // lock) to stop the start's waiting; called at once when the close has come already.
        void on_close(std::function<void()> stop) {
            if (!map_ || !map_->keep_stop(*this, stop)) stop();
        }

        // Registers session under the id unless a close came after begin_start; answers
        // whether it did. A session not registered is dropped after the lock is released.
        bool finish(std::unique_ptr<Session> session) {
            SessionMap* map = std::exchange(map_, nullptr);
            return map && map->end_start(*this, &session);
        }

    private:
        friend class SessionMap;
        Start(SessionMap* map, std::string id, std::uint64_t epoch, std::uint64_t serial)
            : map_(map), id_(std::move(id)), epoch_(epoch), serial_(serial) {}
        SessionMap* map_;
        std::string id_;
        std::uint64_t epoch_;
        std::uint64_t serial_;
    };

    void insert(const std::string& id, std::unique_ptr<Session> session) {
        std::lock_guard lock(mutex_);
        insert_locked(id, std::move(session));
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
        return remove_locked(id);
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return map_.size();
    }

    // Drops every session.
    void clear() {
        std::lock_guard lock(mutex_);
        map_.clear();
    }

    // A start of id begins (see closed_before for one that came after its close).
    Start begin_start(const std::string& id) {
        std::lock_guard lock(mutex_);
        for (auto it = closed_.begin(); it != closed_.end(); ++it) {
            if (*it == id) {
                closed_.erase(it);
                return Start(nullptr, id, 0, 0);
            }
        }
        Starting& s = starting_[id];
        ++s.pending;
        return Start(this, id, s.epoch, ++serials_);
    }

    // The tab of id is gone: its session, the starts under way, or else its start to come.
    void close(const std::string& id) {
        std::unique_lock lock(mutex_);
        const bool removed = remove_locked(id);
        auto it = starting_.find(id);
        if (it != starting_.end()) {
            ++it->second.epoch;
            auto stops = std::move(it->second.stops);
            it->second.stops.clear();
            lock.unlock();
            for (auto& [serial, stop] : stops) stop();
            return;
        }
        if (removed) return;
        for (const auto& known : closed_)
            if (known == id) return;
        if (closed_.size() == kRememberedCloses) closed_.pop_front();
        closed_.push_back(id);
    }

private:
    void insert_locked(const std::string& id, std::unique_ptr<Session> session) {
        auto& slot = map_[id];
        slot.reset();  // the replaced session goes first
        slot = std::move(session);
    }

    bool remove_locked(const std::string& id) {
        auto it = map_.find(id);
        if (it == map_.end()) return false;
        it->second.reset();
        map_.erase(it);
        return true;
    }

    // Keeps the stop of a start under way; false when a close has come since it began.
    bool keep_stop(const Start& start, std::function<void()>& stop) {
        std::lock_guard lock(mutex_);
        auto it = starting_.find(start.id_);
        if (it == starting_.end() || it->second.epoch != start.epoch_) return false;
        it->second.stops[start.serial_] = std::move(stop);
        return true;
    }

    // Ends a start: registers *session when given and no close came since the start began.
    bool end_start(const Start& start, std::unique_ptr<Session>* session) {
        std::unique_ptr<Session> dropped;  // declared before the lock: released after it
        std::lock_guard lock(mutex_);
        auto it = starting_.find(start.id_);
        const bool current = session && it != starting_.end() && it->second.epoch == start.epoch_;
        if (current) insert_locked(start.id_, std::move(*session));
        else if (session) dropped = std::move(*session);
        if (it != starting_.end()) {
            it->second.stops.erase(start.serial_);
            if (--it->second.pending <= 0) starting_.erase(it);
        }
        return current;
    }

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<Session>> map_;
    std::unordered_map<std::string, Starting> starting_;
    std::deque<std::string> closed_;
    std::uint64_t serials_ = 0;
};

}  // namespace tessel
