#pragma once
// The means to answer one invocation. Whatever the transport, a call is answered at most once:
// the first resolve or reject wins and later ones are ignored.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/json.hpp"

namespace tessel::bridge {

class Reply {
public:
    using Sink = std::function<void(bool ok, Json value_or_error)>;

    explicit Reply(Sink sink) : sink_(std::move(sink)) {}

    void resolve(Json value) { answer(true, std::move(value)); }
    void reject(std::string text) { answer(false, Json(std::move(text))); }
    bool answered() const { return answered_.load(); }

private:
    void answer(bool ok, Json v) {
        if (answered_.exchange(true)) return;
        if (sink_) sink_(ok, std::move(v));
        sink_ = nullptr;
    }

    Sink sink_;
    std::atomic<bool> answered_{false};
};

using ReplyPtr = std::shared_ptr<Reply>;

}  // namespace tessel::bridge
