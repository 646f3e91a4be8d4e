#include "pty/pty_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/utf8.hpp"

namespace tessel::pty {

void pty_reader_loop(bridge::EventSink& events, std::string session_id, UniqueFd reader,
                     UniqueFd stop, std::shared_ptr<ChildProcess> child,
                     std::shared_ptr<bridge::OutputWindow> window) {
    const std::string event = kLocalPtyEventPrefix + session_id;
    // While the page holds a window's worth of output the terminal is not read: its buffer
    // fills and the programs writing to it wait.
    events.attach_window(event, window);
    std::vector<char> buffer(kReadChunk, 0);
    // A character split by the read size comes out whole with the next read.
    Utf8Stream decoder;
    bool closed = false;
    for (;;) {
        // The wake-up is spent whatever the state: one left set would keep the next poll awake.
        const bool open = window->rearm();
        pollfd fds[3] = {{open ? reader.get() : -1, POLLIN, 0}, {stop.get(), POLLIN, 0}, {window->wake_fd(), POLLIN, 0}};
        if (::poll(fds, open ? 2 : 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) {
            closed = true;
            break;
        }
        if (fds[0].revents == 0) continue;
        const ssize_t n = ::read(reader.get(), buffer.data(), buffer.size());
        // The terminal is non-blocking (for its writer): nothing to read yet is no end.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // 0 or EIO: every program on the terminal has let go of it.
        if (n <= 0) break;
        const std::string text = decoder.decode(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (!text.empty()) (void)events.emit(event, Json(text));
    }
    if (decoder.holding()) (void)events.emit(event, Json(decoder.finish()));
    // The last descriptor of a closed console: letting go hangs the terminal up.
    reader.reset();
    (void)events.emit(event, Json(kLocalPtyBanner));
    if (!closed && child) child->wait_for(std::chrono::milliseconds(1000));
}

}  // namespace tessel::pty
