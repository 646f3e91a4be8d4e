/*
 * Records each event emitted under a valid name in one list guarded by a mutex, and lets test
 * threads read it or block on it. emit appends under the lock and wakes every waiter; events, text
 * and wait_for each filter the list by exact name, so callers see one name's events in emission
 * order. wait_for rechecks its predicate on each wake-up and on timeout.
 */
#pragma once
// An EventSink that keeps every event, for tests that wait on what a producer emits.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/events.hpp"

namespace tessel::pty::testing {

struct Event {
    std::string name;
    Json payload;
};

class RecordingSink : public bridge::EventSink {
public:
    Status emit(std::string_view name, const Json& payload) override {
        // A name that fails the check is answered with kBadEventName and is neither recorded nor
        // signalled.
        if (!bridge::is_valid_event_name(name)) return fail(bridge::kBadEventName);
        {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(name), payload});
        }
        // The notify comes after the lock is released, so woken waiters can take the mutex at
        // once.
        changed_.notify_all();
        return {};
    }

    std::vector<Event> events(const std::string& name) const {
        std::lock_guard lock(mutex_);
        std::vector<Event> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }

    // The text payloads of one event name, joined.
    std::string text(const std::string& name) const {
        std::string out;
        for (const auto& e : events(name))
            if (e.payload.is_string()) out += e.payload.get<std::string>();
        return out;
    }

    // Waits until pred holds over the events of name; false on timeout.
    bool wait_for(const std::string& name, const std::function<bool(const std::vector<Event>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        // The predicate runs with mutex_ held, so it must not call events() or text(), which lock
        // the same non-recursive mutex.
        return changed_.wait_for(lock, timeout, [&] {
            std::vector<Event> mine;
            for (const auto& e : events_)
                if (e.name == name) mine.push_back(e);
            return pred(mine);
        });
    }

    bool wait_for_text(const std::string& name, const std::string& needle,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return wait_for(name, [&](const std::vector<Event>& evs) {
            std::string all;
            for (const auto& e : evs)
                if (e.payload.is_string()) all += e.payload.get<std::string>();
            // Joining first lets a needle split across events still match: "do" then "ne-4" finds
            // "done-4".
            return all.find(needle) != std::string::npos;
        }, timeout);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace tessel::pty::testing
