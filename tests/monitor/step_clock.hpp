#pragma once
// A clock for the statistics stream's waits: each wait is recorded and then held until the
// test lets a period pass (tick) or lets time run freely (run_free, used to let tasks end).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace tessel::test {

class StepClock {
public:
    void wait(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex_);
        requested_.push_back(duration);
        const auto my_period = period_;
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return free_ || period_ > my_period; });
        --waiting_;
        cv_.notify_all();
    }

    // Lets one period pass for every task waiting now.
    void tick() {
        std::lock_guard lock(mutex_);
        ++period_;
        cv_.notify_all();
    }

    void run_free() {
        std::lock_guard lock(mutex_);
        free_ = true;
        cv_.notify_all();
    }

    // Waits until exactly n tasks are held in a wait.
    bool wait_for_waiting(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return waiting_ == n; });
    }

    std::vector<std::chrono::milliseconds> requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::chrono::milliseconds> requested_;
    std::size_t waiting_ = 0;
    unsigned long period_ = 0;
    bool free_ = false;
};

}  // namespace tessel::test
