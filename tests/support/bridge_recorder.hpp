#pragma once
// Drives commands through the real dispatcher: a Reply that records the one answer, and the
// EventRecorder of support/recording_sink.hpp for every event in order.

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
#include "support/recording_sink.hpp"

namespace tessel::test {

class AnswerRecorder {
public:
    bridge::ReplyPtr reply() {
        return std::make_shared<bridge::Reply>([this](bool ok, Json value) { record(ok, std::move(value)); });
    }
    // A reply that keeps its recorder alive, so that an answer coming after its waiter gave up
    // lands in the recorder and not in a stack frame that is gone.
    static bridge::ReplyPtr reply_keeping(const std::shared_ptr<AnswerRecorder>& recorder) {
        return std::make_shared<bridge::Reply>(
            [recorder](bool ok, Json value) { recorder->record(ok, std::move(value)); });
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
    // "ok: <json>" (the text the page receives) or "error: <text>", for one-line comparisons.
    std::string summary() const {
        std::lock_guard lock(mutex_);
        if (count_ == 0) return "no answer";
        return ok_ ? "ok: " + dump_json(value_) : "error: " + value_.get<std::string>();
    }

private:
    void record(bool ok, Json value) {
        std::lock_guard lock(mutex_);
        ++count_;
        ok_ = ok;
        value_ = std::move(value);
        at_ = std::chrono::steady_clock::now();
        cv_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
    bool ok_ = false;
    Json value_;
    std::chrono::steady_clock::time_point at_;
};

// One AppState, one event recorder and a command table. Its sessions are dropped first and the
// tasks they leave (shell pumps) waited for, so nothing emits into a recorder that is gone; the
// rest of the state (the logins' gate, the kept connections) goes after them.
struct CommandBench {
    EventRecorder events;
    std::unique_ptr<AppState> owned_state = std::make_unique<AppState>();
    AppState& state = *owned_state;
    bridge::CommandTable table;

    ~CommandBench() {
        state.ssh_sessions.clear();
        state.pty_writers.clear();
        runtime::wait_idle(15000);
        owned_state.reset();
    }

    // Dispatches and waits for the answer.
    std::string call(const std::string& name, Json args,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        auto answer = std::make_shared<AnswerRecorder>();
        bridge::Invocation inv{name, std::move(args), false, AnswerRecorder::reply_keeping(answer)};
        bridge::dispatch_invoke(table, std::move(inv), bridge::CommandContext{events});
        if (!answer->wait(timeout)) return "no answer";
        return answer->summary();
    }
    void start(const std::string& name, Json args, AnswerRecorder& answer) {
        bridge::Invocation inv{name, std::move(args), false, answer.reply()};
        bridge::dispatch_invoke(table, std::move(inv), bridge::CommandContext{events});
    }
};

}  // namespace tessel::test
