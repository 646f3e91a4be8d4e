#include "core/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace tessel::runtime {
namespace {

struct TaskCount {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t live = 0;
};

// Never destroyed: a detached task can still be signalling its end while the process runs its
// exit handlers, and must not find the mutex and condition variable torn down under it.
TaskCount& task_count() {
    alignas(TaskCount) static unsigned char storage[sizeof(TaskCount)];
    static TaskCount* const count = ::new (storage) TaskCount;
    return *count;
}

}  // namespace

void spawn(std::function<void()> fn) {
    TaskCount& count = task_count();
    {
        std::lock_guard lock(count.mutex);
        ++count.live;
    }
    auto finished = [&count] {
        std::lock_guard lock(count.mutex);
        if (--count.live == 0) count.idle.notify_all();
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
    } catch (const std::system_error& e) {
        finished();  // no thread: the task never ran
        throw std::runtime_error(std::string(kNoThreadText) + ": " + e.code().message() + " (os error " +
                                 std::to_string(e.code().value()) + ")");
    } catch (...) {
        finished();
        throw;
    }
}

std::size_t live_tasks() {
    TaskCount& count = task_count();
    std::lock_guard lock(count.mutex);
    return count.live;
}

bool wait_idle(int timeout_ms) {
    TaskCount& count = task_count();
    std::unique_lock lock(count.mutex);
    return count.idle.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return count.live == 0; });
}

}  // namespace tessel::runtime
