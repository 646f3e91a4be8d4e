/*
 * Backs a stop signal with an eventfd: stop() adds one to its counter and nothing reads it back,
 * so the descriptor stays readable for stopped() and for every poll that includes it.
 */
#include "core/stop_signal.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "core/wake_fd.hpp"

namespace tessel {

Result<std::shared_ptr<StopSignal>> StopSignal::make(const std::string& purpose) {
    TRY_ASSIGN(UniqueFd fd, make_wake_fd(purpose));
    return std::make_shared<StopSignal>(std::move(fd));
}

void StopSignal::stop() {
    const std::uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(fd_.get(), &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

bool StopSignal::stopped() const {
    pollfd p{fd_.get(), POLLIN, 0};
    // A zero timeout makes this a check that never blocks.
    return ::poll(&p, 1, 0) > 0;
}

}  // namespace tessel
