#include "ssh/shell.hpp"

#include <cstring>
#include <random>

#include "core/runtime.hpp"
#include "core/utf8.hpp"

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

}  // namespace

std::string ssh_event_name(const std::string& session_id) { return "ssh-data-" + session_id; }

Status open_shell(SshClient& client, bridge::EventSink& events, const std::string& session_id,
                  InputReceiver input) {
    TRY_ASSIGN(Channel channel, client.open_channel());
    // libssh always asks for the PTY reply and cannot send the shell request before it has it.
    TRY(channel.request_pty("xterm-256color", 80, 24, Clock::now() + kPtyReplyTimeout));
    TRY(channel.send_shell());
    // The task runner takes copyable work only; the pump's channel and queue end move-only.
    struct Work {
        Channel channel;
        InputReceiver input;
    };
    auto work = std::make_shared<Work>(Work{std::move(channel), std::move(input)});
    runtime::spawn([&events, id = session_id, work]() mutable {
        ssh_shell_pump(events, std::move(id), std::move(work->channel), std::move(work->input));
    });
    return {};
}

void ssh_shell_pump(bridge::EventSink& events, std::string session_id, Channel channel, InputReceiver input) {
    const std::string event = ssh_event_name(session_id);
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
    for (;;) {
        const bool has_message = channel.has_message();
        const bool has_input = input.ready();
        if (!has_message && !has_input) {
            if (channel.ended()) return flush();
            input.rearm();
            (void)channel.connection().wait(std::nullopt, input.wake_fd());
            continue;
        }
        if (has_message && (!has_input || (coin() & 1))) {
            auto message = channel.try_next_message();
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
