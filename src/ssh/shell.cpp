#include "ssh/shell.hpp"

#include <poll.h>
#include <sys/epoll.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <deque>
#include <initializer_list>
#include <string_view>

#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "core/wake_fd.hpp"

namespace tessel::ssh {
namespace {

// Input taken from the queue and not yet handed to the connection, in order. A paste can be
// far larger than the server's window; it waits here, not in the way of the output.
class Outbox {
public:
    bool empty() const { return texts_.empty(); }
    void push(std::string text) {
        if (!text.empty()) texts_.push_back(std::move(text));
    }
    // The next bytes to hand over, at most `limit` of them.
    std::string_view front(std::size_t limit) const {
        return std::string_view(texts_.front()).substr(offset_, limit);
    }
    void consume(std::size_t n) {
        offset_ += n;
        if (offset_ == texts_.front().size()) {
            texts_.pop_front();
            offset_ = 0;
        }
    }
    void clear() {
        texts_.clear();
        offset_ = 0;
    }

private:
    std::deque<std::string> texts_;
    std::size_t offset_ = 0;
};

// One descriptor readable when any of several is, for waits that take a single wake-up.
Result<UniqueFd> any_fd(std::initializer_list<int> fds) {
    TRY_ASSIGN(UniqueFd epoll, make_epoll_fd("an SSH terminal"));
    for (const int fd : fds) {
        epoll_event interest{};
        interest.events = EPOLLIN;
        interest.data.fd = fd;
        if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &interest) != 0)
            return fail(wake_fd_error_text("an SSH terminal", errno));
    }
    return epoll;
}

// For when the connection has ended and cannot be waited on.
void wait_readable(int fd) {
    pollfd one{fd, POLLIN, 0};
    while (::poll(&one, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::string ssh_event_name(const std::string& session_id) { return "ssh-data-" + session_id; }

Status open_shell(SshClient& client, bridge::EventSink& events, const std::string& session_id,
                  InputReceiver input, TerminalSize size, std::shared_ptr<SizeMailbox> sizes) {
    // The pump's wake-ups first: a system out of descriptors fails the start, not the pump.
    TRY_ASSIGN(auto window, bridge::OutputWindow::make(bridge::kTerminalHighMark, bridge::kTerminalLowMark));
    TRY_ASSIGN(UniqueFd wake, any_fd({input.wake_fd(), window->wake_fd(), sizes->wake_fd()}));
    TRY_ASSIGN(Channel channel, client.open_channel());
    // libssh always asks for the PTY reply and cannot send the shell request before it has it.
    TRY(channel.request_pty("xterm-256color", size.cols, size.rows, Clock::now() + kPtyReplyTimeout));
    // The shell's reply is taken here too: libssh would read it as the answer to the first
    // window-change. A refused shell is still a started one.
    TRY(channel.request_shell(Clock::now() + kPtyReplyTimeout));
    // The task runner takes copyable work only; the pump's channel and queue end move-only.
    struct Work {
        Channel channel;
        InputReceiver input;
        std::shared_ptr<bridge::OutputWindow> window;
        UniqueFd wake;
    };
    auto work = std::make_shared<Work>(Work{std::move(channel), std::move(input), std::move(window), std::move(wake)});
    try {
        runtime::spawn([&events, id = session_id, work, sizes = std::move(sizes)]() mutable {
            ssh_shell_pump(events, std::move(id), std::move(work->channel), std::move(work->input),
                           std::move(work->window), std::move(work->wake), std::move(sizes));
        });
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return {};
}

void ssh_shell_pump(bridge::EventSink& events, std::string session_id, Channel channel, InputReceiver input,
                    std::shared_ptr<bridge::OutputWindow> window, UniqueFd wake, std::shared_ptr<SizeMailbox> sizes) {
    const std::string event = ssh_event_name(session_id);
    // While the page holds a window's worth of output, no message is taken: the channel's queue
    // fills, libssh keeps the rest and the server's window closes. Keystrokes still go at once.
    events.attach_window(event, window);
    channel.limit_queue(kShellQueueLimit);
    // The server's output and its error stream each carry their own split characters.
    Utf8Stream out, err;
    const auto emit_text = [&](const std::string& text) {
        if (!text.empty()) (void)events.emit(event, Json(text));
    };
    const auto flush = [&] {
        emit_text(out.finish());
        emit_text(err.finish());
    };
    // A shell that ends without its exit status (killed by a signal, its channel closed, the
    // connection lost) is told as closed too, or the tab would wait on a dead prompt.
    bool told = false;
    const auto end = [&] {
        flush();
        if (!told) (void)events.emit(event, Json(kShellClosedBanner));
    };
    Outbox outbox;
    // Each turn hands over a piece of input and takes one message, so neither side waits on the
    // other: the server takes input only as fast as it gets its echo out, and a Ctrl+C typed
    // behind a paste goes as soon as the paste has.
    for (;;) {
        // Whatever libssh processes from here on (inside a write, say) moves the generation,
        // and the wait below then looks again instead of sleeping on it.
        const auto seen = channel.connection().generation();
        if (auto size = sizes->take()) (void)channel.send_window_change(size->cols, size->rows);
        if (input.abandoned()) return flush();  // the tab is gone: nobody is left to type for
        while (auto text = input.try_receive()) outbox.push(std::move(*text));

        bool moved = false;
        if (!outbox.empty()) {
            auto n = channel.write_some(outbox.front(kShellWriteBurst));
            if (!n.ok())
                outbox.clear();  // the channel is going; its end shows below
            else if (*n > 0) {
                outbox.consume(*n);
                moved = true;
            }
        }
        const bool open = window->is_open();
        if (open && channel.has_message()) {
            if (auto message = channel.try_next_message()) {
                moved = true;
                switch (message->kind) {
                    case ChannelMessage::Kind::Data:
                        emit_text(out.decode(message->bytes));
                        break;
                    case ChannelMessage::Kind::ExtendedData:
                        emit_text(err.decode(message->bytes));
                        break;
                    case ChannelMessage::Kind::ExitStatus:
                        flush();
                        (void)events.emit(event, Json(kShellClosedBanner));
                        told = true;
                        break;
                    default:
                        break;  // end-of-file does not end the pump; a close ends the stream
                }
            }
        }
        if (moved) continue;
        if (open && channel.ended()) return end();
        input.rearm();
        // An opening that came since the look above took its wake-up with it.
        if (window->rearm() && !open) continue;
        if (channel.connection().end_if_dead())
            wait_readable(wake.get());  // only the page or the tab can move things on
        else
            (void)channel.connection().wait(std::nullopt, wake.get(), seen);
    }
}

}  // namespace tessel::ssh
