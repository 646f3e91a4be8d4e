#include "pty/pty_writer.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tessel::pty {
namespace {

enum class Wait { Ready, Closed, Failed };

// Until the terminal takes input again or the queue is closed. Input queued meanwhile only
// clears the wake-up: it waits its turn behind the text in hand.
Wait wait_writable(int fd, InputReceiver& input) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {input.wake_fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return Wait::Failed;
        }
        if (fds[1].revents != 0) {
            if (input.abandoned()) return Wait::Closed;
            input.clear_wake();
        }
        // Hung up: no program has the terminal open any more, and none will take input.
        if (fds[0].revents & (POLLERR | POLLNVAL | POLLHUP)) return Wait::Failed;
        if (fds[0].revents & POLLOUT) return Wait::Ready;
    }
}

bool wait_for_input(InputReceiver& input) {
    for (;;) {
        input.rearm();
        if (input.ready()) return true;
        pollfd wake{input.wake_fd(), POLLIN, 0};
        if (::poll(&wake, 1, -1) < 0 && errno != EINTR) return false;
        if (input.ready()) return true;
    }
}

}  // namespace

void pty_writer_loop(UniqueFd writer, InputReceiver input) {
    std::string text;
    std::size_t done = 0;
    for (;;) {
        if (input.abandoned()) return;
        if (done == text.size()) {
            auto next = input.try_receive();
            if (!next) {
                if (!wait_for_input(input)) return;
                continue;
            }
            text = std::move(*next);
            done = 0;
            continue;
        }
        const ssize_t n = ::write(writer.get(), text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_writable(writer.get(), input) != Wait::Ready) return;
            continue;
        }
        return;  // EIO and the rest: every program on the terminal has let go of it
    }
}

}  // namespace tessel::pty
