#include "core/serial_lane.hpp"

#include <system_error>

namespace tessel::runtime {

SerialLane::~SerialLane() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

Status SerialLane::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (!worker_.joinable()) {
            try {
                worker_ = std::thread([this] { run(); });
            } catch (const std::system_error& e) {
                return fail(std::string("could not start a thread: ") + e.what());
            }
        }
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return {};
}

void SerialLane::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job answers through its own means (a command's reply answers for itself when
            // the job lets it go below); one that throws takes nothing else down.
        }
        job = nullptr;  // its captures go before the next job starts
        lock.lock();
    }
}

}  // namespace tessel::runtime
