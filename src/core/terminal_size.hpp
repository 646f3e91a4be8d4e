#pragma once
// A terminal's size in character cells, and the mailbox that carries a tab's latest size to the
// task that owns its terminal. Only the latest size matters (a window dragged wider sends dozens
// in a second, and the programs behind want the last), so a new size replaces one not yet taken.
// The taking side waits on an eventfd beside its other descriptors.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/result.hpp"
#include "core/unique_fd.hpp"
#include "core/wake_fd.hpp"

namespace tessel {

struct TerminalSize {
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    bool operator==(const TerminalSize&) const = default;
};

class SizeMailbox {
public:
    explicit SizeMailbox(UniqueFd wake_fd) : wake_fd_(std::move(wake_fd)) {}
    SizeMailbox(const SizeMailbox&) = delete;
    SizeMailbox& operator=(const SizeMailbox&) = delete;

    void post(TerminalSize size) {
        std::lock_guard lock(mutex_);
        latest_ = size;
        const std::uint64_t one = 1;
        while (::write(wake_fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    // The size posted since the last take, if any; clears the wake-up with it.
    std::optional<TerminalSize> take() {
        std::lock_guard lock(mutex_);
        std::uint64_t count;
        while (::read(wake_fd_.get(), &count, sizeof count) < 0 && errno == EINTR) {
        }
        return std::exchange(latest_, std::nullopt);
    }

    // Readable while a size waits to be taken.
    int wake_fd() const { return wake_fd_.get(); }

private:
    std::mutex mutex_;
    std::optional<TerminalSize> latest_;
    UniqueFd wake_fd_;
};

inline Result<std::shared_ptr<SizeMailbox>> make_size_mailbox() {
    TRY_ASSIGN(UniqueFd wake_fd, make_wake_fd("a terminal's size"));
    return std::make_shared<SizeMailbox>(std::move(wake_fd));
}

}  // namespace tessel
