#pragma once
// Drives commands through the real dispatcher: a Reply that records the one answer, and an
// EventSink that records every event in order.

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "bridge/dispatcher.hpp"
#include "core/runtime.hpp"

namespace tessel::test {

class AnswerRecorder {
public:
    bridge::ReplyPtr reply() {
        return std::make_shared<bridge::Reply>([this](bool ok, Json value) {
            std::lock_guard lock(mutex_);
            ++count_;
            ok_ = ok;
            value_ = std::move(value);
            at_ = std::chrono::steady_clock::now();
            cv_.notify_all();
        });
    }
    // Waits for the answer; false when none came in time.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] { return count_ > 0; });
    }
    bool ok() const { std::lock_guard lock(mutex_); return ok_; }
    Json value() const { std::lock_guard lock(mutex_); return value_; }
    int count() const { std::lock_guard lock(mutex_); return count_; }
    // When the (last) answer came.
    std::chrono::steady_clock::time_point at() const { std::lock_guard lock(mutex_); return at_; }
    // "ok: <json>" or "error: <text>", for one-line comparisons.
    std::string summary() const {
        std::lock_guard lock(mutex_);
        if (count_ == 0) return "no answer";
        return ok_ ? "ok: " + value_.dump() : "error: " + value_.get<std::string>();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
    bool ok_ = false;
    Json value_;
    std::chrono::steady_clock::time_point at_;
};

class EventRecorder : public bridge::EventSink {
public:
    struct Event {
        std::string name;
        Json payload;
    };
    Status emit(std::string_view name, const Json& payload) override {
        if (!bridge::is_valid_event_name(name)) return fail(bridge::kBadEventName);
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), payload});
        if (auto it = windows_.find(std::string(name)); it != windows_.end() && payload.is_string()) {
            it->second->charge(bridge::page_length(payload.get_ref<const std::string&>()));
            most_outstanding_[it->first] = std::max(most_outstanding_[it->first], it->second->outstanding());
        }
        cv_.notify_all();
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
        auto it = windows_.find(name);
        return it != windows_.end() && !it->second->is_open();
    }
    void acknowledge_all(const std::string& name) {
        std::lock_guard lock(mutex_);
        if (auto it = windows_.find(name); it != windows_.end()) it->second->acknowledge(it->second->outstanding());
    }
    // The most the window of `name` ever had outstanding.
    std::size_t most_outstanding(const std::string& name) const {
        std::lock_guard lock(mutex_);
        auto it = most_outstanding_.find(name);
        return it == most_outstanding_.end() ? 0 : it->second;
    }
    // Waits for the next event, or the timeout.
    void wait_for_more(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        const auto seen = events_.size();
        cv_.wait_for(lock, timeout, [&] { return events_.size() != seen; });
    }
    std::vector<Event> events() const { std::lock_guard lock(mutex_); return events_; }
    // The string payloads of one event name, concatenated.
    std::string text(const std::string& name) const {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& e : events_)
            if (e.name == name && e.payload.is_string()) out += e.payload.get<std::string>();
        return out;
    }
    // Waits until the concatenated text of `name` holds `needle`.
    bool wait_for_text(const std::string& name, const std::string& needle,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] {
            std::string out;
            for (const auto& e : events_)
                if (e.name == name && e.payload.is_string()) out += e.payload.get<std::string>();
            return out.find(needle) != std::string::npos;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::set<std::string> unheard_;
    bool charging_ = false;
    std::map<std::string, std::shared_ptr<bridge::OutputWindow>> windows_;
    std::map<std::string, std::size_t> most_outstanding_;
};

// One AppState, one event recorder and a command table. Its sessions are dropped first and the
// tasks they leave (shell pumps) waited for, so nothing emits into a recorder that is gone.
struct CommandBench {
    EventRecorder events;
    std::unique_ptr<AppState> owned_state = std::make_unique<AppState>();
    AppState& state = *owned_state;
    bridge::CommandTable table;

    ~CommandBench() {
        owned_state.reset();
        runtime::wait_idle(15000);
    }

    // Dispatches and waits for the answer.
    std::string call(const std::string& name, Json args,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        AnswerRecorder answer;
        start(name, std::move(args), answer);
        if (!answer.wait(timeout)) return "no answer";
        return answer.summary();
    }
    void start(const std::string& name, Json args, AnswerRecorder& answer) {
        bridge::Invocation inv{name, std::move(args), false, answer.reply()};
        bridge::dispatch_invoke(table, std::move(inv), bridge::CommandContext{events});
    }
};

}  // namespace tessel::test
