#include "ssh/shell.hpp"

#include <poll.h>
#include <sys/epoll.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "core/wake_fd.hpp"

namespace tessel::ssh {
namespace {

// Writes one queued text in chunks of kShellWriteChunk, waiting for window space as long as it
// takes; gives up only when the connection or channel fails, or the queue is closed meanwhile
// (nobody is left to read, so a server that never opens its window cannot hold the pump).
void write_input(Channel& channel, InputReceiver& input, std::string_view text) {
    char chunk[kShellWriteChunk];
    while (!text.empty()) {
        const std::size_t size = std::min(text.size(), sizeof chunk);
        std::memcpy(chunk, text.data(), size);
        std::string_view pending(chunk, size);
        while (!pending.empty()) {
            auto n = channel.write_some(pending);
            if (!n.ok()) return;
            pending.remove_prefix(*n);
            if (pending.empty()) break;
            if (*n == 0) {
                if (input.abandoned()) return;
                const auto wake = channel.connection().wait(std::nullopt, input.wake_fd());
                if (wake == Connection::Wake::Ended) return;
                // Texts queued behind this one wait their turn; the pump looks at the queue
                // itself afterwards, so the wake-up can go.
                if (wake == Connection::Wake::WakeFd) input.clear_wake();
            }
        }
        text.remove_prefix(size);
    }
}

// One descriptor readable when either of two is, for waits that take a single wake-up.
Result<UniqueFd> either_fd(int a, int b) {
    TRY_ASSIGN(UniqueFd epoll, make_epoll_fd("an SSH terminal"));
    for (const int fd : {a, b}) {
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
                  InputReceiver input) {
    // The pump's wake-ups first: a system out of descriptors fails the start, not the pump.
    TRY_ASSIGN(auto window, bridge::OutputWindow::make(bridge::kTerminalHighMark, bridge::kTerminalLowMark));
    TRY_ASSIGN(UniqueFd wake, either_fd(input.wake_fd(), window->wake_fd()));
    TRY_ASSIGN(Channel channel, client.open_channel());
    // libssh always asks for the PTY reply and cannot send the shell request before it has it.
    TRY(channel.request_pty("xterm-256color", 80, 24, Clock::now() + kPtyReplyTimeout));
    TRY(channel.send_shell());
    // The task runner takes copyable work only; the pump's channel and queue end move-only.
    struct Work {
        Channel channel;
        InputReceiver input;
        std::shared_ptr<bridge::OutputWindow> window;
        UniqueFd wake;
    };
    auto work = std::make_shared<Work>(Work{std::move(channel), std::move(input), std::move(window), std::move(wake)});
    try {
        runtime::spawn([&events, id = session_id, work]() mutable {
            ssh_shell_pump(events, std::move(id), std::move(work->channel), std::move(work->input),
                           std::move(work->window), std::move(work->wake));
        });
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return {};
}

void ssh_shell_pump(bridge::EventSink& events, std::string session_id, Channel channel, InputReceiver input,
                    std::shared_ptr<bridge::OutputWindow> window, UniqueFd wake) {
    const std::string event = ssh_event_name(session_id);
    // While the page holds a window's worth of output, no message is taken: the channel's queue
    // fills, libssh keeps the rest and the server's window closes. Keystrokes still go at once.
    events.attach_window(event, window);
    channel.limit_queue(kShellQueueLimit);
    std::minstd_rand coin(std::random_device{}());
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
    for (;;) {
        const bool open = window->is_open();
        const bool has_message = open && channel.has_message();
        const bool has_input = input.ready();
        if (!has_message && !has_input) {
            if (open && channel.ended()) return end();
            input.rearm();
            // An opening that came since the look above took its wake-up with it.
            if (window->rearm() && !open) continue;
            if (channel.connection().end_if_dead())
                wait_readable(wake.get());  // only the page or the tab can move things on
            else
                (void)channel.connection().wait(std::nullopt, wake.get());
            continue;
        }
        if (has_message && (!has_input || (coin() & 1))) {
            auto message = channel.try_next_message();
            if (!message) continue;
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
            continue;
        }
        auto text = input.try_receive();
        if (!text) {
            if (input.closed()) return flush();
            continue;
        }
        write_input(channel, input, *text);
    }
}

}  // namespace tessel::ssh
