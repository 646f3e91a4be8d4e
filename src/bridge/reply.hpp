#pragma once
// The means to answer one invocation. Whatever the transport, a call is answered exactly once:
// the first resolve or reject wins and later ones are ignored, and a reply let go unanswered
// (its work dropped, a task that threw, a window that took the call and forgot it) answers
// "internal error in " + the command's name, so the page's promise never waits for ever.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/json.hpp"

namespace tessel::bridge {

std::string internal_error_text(const std::string& command);

class Reply {
public:
    using Sink = std::function<void(bool ok, Json value_or_error)>;

    explicit Reply(Sink sink, std::string command = {}) : sink_(std::move(sink)), command_(std::move(command)) {}
    ~Reply();
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void resolve(Json value) { answer(true, std::move(value)); }
    void reject(std::string text) { answer(false, Json(std::move(text))); }
    bool answered() const { return answered_.load(); }

    // The command this reply answers, named in the text of a reply let go unanswered. Set by
    // the dispatcher before the work can drop it.
    void set_command(std::string command) { command_ = std::move(command); }

private:
    void answer(bool ok, Json v) {
        if (answered_.exchange(true)) return;
        if (sink_) sink_(ok, std::move(v));
        sink_ = nullptr;
    }

    Sink sink_;
    std::string command_;
    std::atomic<bool> answered_{false};
};

using ReplyPtr = std::shared_ptr<Reply>;

}  // namespace tessel::bridge
