#pragma once
// A one-way "no longer wanted" for work that waits on descriptors: once stopped, its descriptor
// stays readable, so a poll that includes it ends at once, and every later wait too.

#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace tessel {

class StopSignal {
public:
    // `purpose` names it in the error text when no descriptor can be had.
    static Result<std::shared_ptr<StopSignal>> make(const std::string& purpose);

    explicit StopSignal(UniqueFd fd) : fd_(std::move(fd)) {}
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void stop();
    bool stopped() const;
    // Readable once stopped; never drained.
    int fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
};

}  // namespace tessel
