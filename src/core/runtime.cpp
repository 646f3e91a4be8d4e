#include "core/runtime.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tessel::runtime {
namespace {
std::mutex mutex_;
std::condition_variable idle_;
std::size_t live_ = 0;
}  // namespace

void spawn(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        ++live_;
    }
    auto finished = [] {
        std::lock_guard lock(mutex_);
        if (--live_ == 0) idle_.notify_all();
    };
    try {
        std::thread([fn = std::move(fn), finished]() mutable {
            try {
                fn();
            } catch (...) {
            }
            fn = nullptr;  // release captures before the task counts as finished
            finished();
        }).detach();
    } catch (...) {
        finished();  // no thread: the task never ran
        throw;
    }
}

std::size_t live_tasks() {
    std::lock_guard lock(mutex_);
    return live_;
}

bool wait_idle(int timeout_ms) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return live_ == 0; });
}

}  // namespace tessel::runtime
