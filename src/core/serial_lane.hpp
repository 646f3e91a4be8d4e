#pragma once
// A lane of work that runs one job at a time, in the order the jobs were posted, on a thread of
// its own. The lane owns its thread: it is started with the first job and stopped, after the job
// in hand, when the lane goes. Jobs not started by then are dropped.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/result.hpp"

namespace tessel::runtime {

class SerialLane {
public:
    SerialLane() = default;
    ~SerialLane();
    SerialLane(const SerialLane&) = delete;
    SerialLane& operator=(const SerialLane&) = delete;

    // Queues job behind every job posted before it. Fails, queuing nothing, only when the
    // lane's thread cannot be started.
    Status post(std::function<void()> job);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace tessel::runtime
