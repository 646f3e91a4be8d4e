#pragma once
// The descriptors that wake a waiting thread (an eventfd, an epoll set). Made where the work that
// needs them starts, so that a system out of descriptors fails that one piece of work with a
// text saying so, instead of leaving a wait that nothing can ever wake.

#include <string>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace tessel {

// A non-blocking, close-on-exec eventfd; `purpose` names it in the error text.
Result<UniqueFd> make_wake_fd(const std::string& purpose);

// An empty close-on-exec epoll set.
Result<UniqueFd> make_epoll_fd(const std::string& purpose);

// "Could not create the wake-up descriptor of <purpose>: <system's text>".
std::string wake_fd_error_text(const std::string& purpose, int code);

}  // namespace tessel
