#pragma once
// Ids that were closed before any session was started under them. A terminal tab closed while
// it was still loading sends its close first and its start afterwards; that start must not
// leave a shell running that no tab can close. Tab ids are fresh UUIDs, never reused after
// the tab is gone, so such a start is simply not carried out. The list is bounded: a late
// start follows its close within moments, so only the latest ids need remembering.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace tessel::pty {

class EarlyCloses {
public:
    explicit EarlyCloses(std::size_t capacity = 256) : capacity_(capacity) {}

    void remember(const std::string& id) {
        std::lock_guard lock(mutex_);
        for (const auto& known : ids_)
            if (known == id) return;
        if (ids_.size() == capacity_) ids_.pop_front();
        ids_.push_back(id);
    }

    // True (and forgets it) when id was closed before its start.
    bool take(const std::string& id) {
        std::lock_guard lock(mutex_);
        for (auto it = ids_.begin(); it != ids_.end(); ++it) {
            if (*it == id) {
                ids_.erase(it);
                return true;
            }
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::deque<std::string> ids_;
    std::size_t capacity_;
};

}  // namespace tessel::pty
