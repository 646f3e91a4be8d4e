#pragma once
// The input queue of a terminal: unbounded, first in first out, written by write_ssh or
// write_local_pty and read by the one task that carries the input to the shell or the pseudo
// terminal. Sending never blocks. The reading side waits on an eventfd, next to the socket or
// the terminal it writes to, so input and the way becoming free wake the same poll.
// Header-only: every holder of a session registry destroys senders.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/result.hpp"
#include "core/unique_fd.hpp"
#include "core/wake_fd.hpp"

namespace tessel {

namespace detail {
struct InputQueueState {
    explicit InputQueueState(UniqueFd wake) : wake_fd(wake.release()) {}
    ~InputQueueState() {
        if (wake_fd >= 0) ::close(wake_fd);
    }
    InputQueueState(const InputQueueState&) = delete;
    InputQueueState& operator=(const InputQueueState&) = delete;

    // Called with the mutex held.
    void signal() {
        const std::uint64_t one = 1;
        ssize_t n;
        do {
            n = ::write(wake_fd, &one, sizeof one);
        } while (n < 0 && errno == EINTR);
    }

    std::mutex mutex;
    std::deque<std::string> texts;
    bool sender_gone = false;
    bool receiver_gone = false;
    int wake_fd;
};
}  // namespace detail

class InputSender {
public:
    InputSender() = default;
    explicit InputSender(std::shared_ptr<detail::InputQueueState> state) : state_(std::move(state)) {}
    InputSender(InputSender&&) noexcept = default;
    InputSender& operator=(InputSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~InputSender() { close(); }

    // Queues the text; dropped once the receiving end is gone.
    void send(std::string text) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_gone) return;
        state_->texts.push_back(std::move(text));
        state_->signal();
    }

    // Closes the queue: the receiver sees it closed once the texts before are taken.
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_gone = true;
            state_->signal();
        }
        state_.reset();
    }

private:
    std::shared_ptr<detail::InputQueueState> state_;
};

class InputReceiver {
public:
    explicit InputReceiver(std::shared_ptr<detail::InputQueueState> state) : state_(std::move(state)) {}
    InputReceiver(InputReceiver&&) noexcept = default;
    InputReceiver& operator=(InputReceiver&&) noexcept = default;
    ~InputReceiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        state_->texts.clear();
    }

    // Readable while a text is queued or the queue has been closed.
    int wake_fd() const { return state_->wake_fd; }

    // A queued text, or the queue closed, without waiting.
    bool ready() const {
        std::lock_guard lock(state_->mutex);
        return !state_->texts.empty() || state_->sender_gone;
    }

    // The next text; nullopt when none is queued. closed() then tells whether one can come.
    std::optional<std::string> try_receive() {
        std::lock_guard lock(state_->mutex);
        if (state_->texts.empty()) return std::nullopt;
        std::string text = std::move(state_->texts.front());
        state_->texts.pop_front();
        return text;
    }

    bool closed() const {
        std::lock_guard lock(state_->mutex);
        return state_->texts.empty() && state_->sender_gone;
    }

    // The sending end has been released (texts may still be queued).
    bool abandoned() const {
        std::lock_guard lock(state_->mutex);
        return state_->sender_gone;
    }

    // Clears the wake-up whatever is queued; for waits that look at the queue's state after.
    void clear_wake() {
        std::lock_guard lock(state_->mutex);
        read_wake();
    }

    // Clears the wake-up when nothing is left to take, so the next wait sleeps. Under the
    // mutex, so a send racing with it always leaves the descriptor readable.
    void rearm() {
        std::lock_guard lock(state_->mutex);
        if (!state_->texts.empty() || state_->sender_gone) return;
        read_wake();
    }

private:
    void read_wake() {
        std::uint64_t count;
        ssize_t n;
        do {
            n = ::read(state_->wake_fd, &count, sizeof count);
        } while (n < 0 && errno == EINTR);
    }

    std::shared_ptr<detail::InputQueueState> state_;
};

// Fails, with the system's reason, only when no wake-up descriptor can be had.
inline Result<std::pair<InputSender, InputReceiver>> make_input_queue() {
    TRY_ASSIGN(UniqueFd wake, make_wake_fd("a terminal's input queue"));
    auto state = std::make_shared<detail::InputQueueState>(std::move(wake));
    return std::pair<InputSender, InputReceiver>(InputSender(state), InputReceiver(state));
}

}  // namespace tessel
