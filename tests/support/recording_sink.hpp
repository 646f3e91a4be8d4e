#pragma once
// An EventSink that keeps every event, for tests that wait on what a producer emits.

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/events.hpp"
#include "bridge/output_window.hpp"

namespace tessel::pty::testing {

struct Event {
    std::string name;
    Json payload;
};

class RecordingSink : public bridge::EventSink {
public:
    Status emit(std::string_view name, const Json& payload) override {
        if (!bridge::is_valid_event_name(name)) return fail(bridge::kBadEventName);
        {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(name), payload});
            if (auto window = window_of(name); window && payload.is_string()) {
                window->charge(bridge::page_length(payload.get_ref<const std::string&>()));
                most_outstanding_ = std::max(most_outstanding_, window->outstanding());
            }
        }
        changed_.notify_all();
        return {};
    }

    // Like a page that takes its time: with charge_windows(true), the windows readers attach
    // are charged what they emit and credited only by acknowledge_all().
    void charge_windows(bool on) {
        std::lock_guard lock(mutex_);
        charging_ = on;
    }
    void attach_window(std::string_view name, std::shared_ptr<bridge::OutputWindow> window) override {
        std::lock_guard lock(mutex_);
        if (charging_) windows_[std::string(name)] = std::move(window);
    }
    void acknowledge_all(const std::string& name) {
        std::lock_guard lock(mutex_);
        if (auto window = window_of(name)) window->acknowledge(window->outstanding());
    }
    // The most any window ever had outstanding.
    std::size_t most_outstanding() const {
        std::lock_guard lock(mutex_);
        return most_outstanding_;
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
            return all.find(needle) != std::string::npos;
        }, timeout);
    }

private:
    std::shared_ptr<bridge::OutputWindow> window_of(std::string_view name) const {  // with the mutex held
        auto it = windows_.find(name);
        return it == windows_.end() ? nullptr : it->second.lock();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    // Not kept alive here: a window goes with its reader, and its descriptor with it.
    std::map<std::string, std::weak_ptr<bridge::OutputWindow>, std::less<>> windows_;
    std::size_t most_outstanding_ = 0;
    bool charging_ = false;
};

}  // namespace tessel::pty::testing
