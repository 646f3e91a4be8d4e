#pragma once
// An EventSink that keeps every event in order, for tests that wait on what a producer emits.

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bridge/events.hpp"
#include "bridge/output_window.hpp"

namespace tessel::test {

class EventRecorder : public bridge::EventSink {
public:
    struct Event {
        std::string name;
        Json payload;
    };

    Status emit(std::string_view name, const Json& payload) override {
        if (!bridge::is_valid_event_name(name)) return fail(bridge::kBadEventName);
        {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(name), payload});
            if (auto window = window_of(name); window && payload.is_string()) {
                window->charge(bridge::page_length(payload.get_ref<const std::string&>()));
                auto& most = most_outstanding_[std::string(name)];
                most = std::max(most, window->outstanding());
                most_outstanding_any_ = std::max(most_outstanding_any_, window->outstanding());
            }
        }
        changed_.notify_all();
        return {};
    }

    // Every name is listened to until the test says otherwise, as a page that unlistens.
    bool has_listener(std::string_view name) const override {
        std::lock_guard lock(mutex_);
        return unheard_.count(std::string(name)) == 0;
    }
    void stop_listening(const std::string& name) {
        std::lock_guard lock(mutex_);
        unheard_.insert(name);
    }
    void listen_again(const std::string& name) {
        std::lock_guard lock(mutex_);
        unheard_.erase(name);
    }

    // Like a page that takes its time: with charge_windows(true), the windows producers attach
    // are charged what they emit and credited only by acknowledge_all().
    void charge_windows(bool on) {
        std::lock_guard lock(mutex_);
        charging_ = on;
    }
    void attach_window(std::string_view name, std::shared_ptr<bridge::OutputWindow> window) override {
        std::lock_guard lock(mutex_);
        if (charging_) windows_[std::string(name)] = std::move(window);
    }
    bool window_shut(const std::string& name) const {
        std::lock_guard lock(mutex_);
        auto window = window_of(name);
        return window && !window->is_open();
    }
    void acknowledge_all(const std::string& name) {
        std::lock_guard lock(mutex_);
        if (auto window = window_of(name)) window->acknowledge(window->outstanding());
    }
    // The most the window of `name` ever had outstanding.
    std::size_t most_outstanding(const std::string& name) const {
        std::lock_guard lock(mutex_);
        auto it = most_outstanding_.find(name);
        return it == most_outstanding_.end() ? 0 : it->second;
    }
    // The most any window ever had outstanding.
    std::size_t most_outstanding() const {
        std::lock_guard lock(mutex_);
        return most_outstanding_any_;
    }

    // Waits for the next event, or the timeout.
    void wait_for_more(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        const auto seen = events_.size();
        changed_.wait_for(lock, timeout, [&] { return events_.size() != seen; });
    }

    std::vector<Event> events() const { std::lock_guard lock(mutex_); return events_; }
    std::vector<Event> events(const std::string& name) const {
        std::lock_guard lock(mutex_);
        return events_named(name);
    }

    // The string payloads of one event name, concatenated.
    std::string text(const std::string& name) const { return joined(events(name)); }

    // The text of `name`'s events from the event at `cursor` (counting every event) on; the
    // cursor moves past them. For streams too long to join at every look.
    std::string text_after(const std::string& name, std::size_t& cursor) const {
        std::lock_guard lock(mutex_);
        std::string out;
        for (; cursor < events_.size(); ++cursor)
            if (events_[cursor].name == name && events_[cursor].payload.is_string())
                out += events_[cursor].payload.get_ref<const std::string&>();
        return out;
    }

    // Waits until pred holds over the events of name; false on timeout.
    bool wait_for(const std::string& name, const std::function<bool(const std::vector<Event>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return pred(events_named(name)); });
    }

    // Waits until the concatenated text of `name` holds `needle`.
    bool wait_for_text(const std::string& name, const std::string& needle,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return wait_for(name, [&](const std::vector<Event>& evs) {
            return joined(evs).find(needle) != std::string::npos;
        }, timeout);
    }

private:
    static std::string joined(const std::vector<Event>& evs) {
        std::string out;
        for (const auto& e : evs)
            if (e.payload.is_string()) out += e.payload.get<std::string>();
        return out;
    }
    std::vector<Event> events_named(const std::string& name) const {  // with the mutex held
        std::vector<Event> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }
    std::shared_ptr<bridge::OutputWindow> window_of(std::string_view name) const {  // with the mutex held
        auto it = windows_.find(name);
        return it == windows_.end() ? nullptr : it->second.lock();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::set<std::string> unheard_;
    bool charging_ = false;
    // Not kept alive here: a window goes with its producer, and its descriptor with it.
    std::map<std::string, std::weak_ptr<bridge::OutputWindow>, std::less<>> windows_;
    std::map<std::string, std::size_t> most_outstanding_;
    std::size_t most_outstanding_any_ = 0;
};

}  // namespace tessel::test
