/*
 * Creates the eventfd and epoll descriptors that wake waiting threads, and turns a failed system
 * call into an error text that names the descriptor's purpose and the system's reason.
 */
#include "core/wake_fd.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <cerrno>

#include "core/os_error.hpp"

namespace tessel {

std::string wake_fd_error_text(const std::string& purpose, int code) {
    return "Could not create the wake-up descriptor of " + purpose + ": " + os_error_text(code);
}

Result<UniqueFd> make_wake_fd(const std::string& purpose) {
    // The counter starts at zero, so the descriptor is not readable until something writes to it.
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return fail(wake_fd_error_text(purpose, errno));
    return UniqueFd(fd);
}

Result<UniqueFd> make_epoll_fd(const std::string& purpose) {
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return fail(wake_fd_error_text(purpose, errno));
    return UniqueFd(fd);
}

}  // namespace tessel
