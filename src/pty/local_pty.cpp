#include "pty/local_pty.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "core/os_error.hpp"
#include "core/runtime.hpp"
#include "pty/pseudo_console.hpp"
#include "pty/pty_reader.hpp"
#include "pty/pty_writer.hpp"

namespace tessel::pty {
namespace {

Result<UniqueFd> duplicate(const UniqueFd& fd) {
    const int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail("dup: " + os_error_text(errno));
    return UniqueFd(copy);
}

// The flag belongs to the terminal's open file, so it holds for the reader's descriptor too,
// which waits in poll before each read.
Status make_non_blocking(const UniqueFd& fd) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        return fail("fcntl: " + os_error_text(errno));
    return {};
}

}  // namespace

Status start_local_pty(PtySessions& sessions, bridge::EventSink& events, const std::string& session_id,
                       TerminalSize size) {
    // A start that fails registers nothing: it ends unfinished.
    auto start = sessions.begin_start(session_id);
    if (start.closed_before()) return {};

    TRY_ASSIGN(StartedConsole started, start_in_pseudo_console(login_shell_command(), size));
    // From here on a failure must end the shell it started.
    struct EndOnFailure {
        std::shared_ptr<ChildProcess>& child;
        ~EndOnFailure() { end_and_reap(std::move(child)); }
    } end_on_failure{started.child};

    TRY_ASSIGN(UniqueFd writer, duplicate(started.master));
    TRY(make_non_blocking(writer));
    TRY_ASSIGN(UniqueFd reader, duplicate(started.master));
    int stop_fds[2];
    if (::pipe2(stop_fds, O_CLOEXEC) != 0) return fail("pipe: " + os_error_text(errno));
    UniqueFd stop_read(stop_fds[0]);
    UniqueFd stop_write(stop_fds[1]);

    // Input waits in a queue of its own, so typing or a paste never waits for the terminal:
    // a program that reads nothing leaves it queued, and the window and every other command
    // go on.
    TRY_ASSIGN(auto queue, make_input_queue());
    auto& [input, input_receiver] = queue;
    TRY_ASSIGN(auto window, bridge::OutputWindow::make(bridge::kTerminalHighMark, bridge::kTerminalLowMark));
    try {
        runtime::spawn([writer = std::make_shared<UniqueFd>(std::move(writer)),
                        receiver = std::make_shared<InputReceiver>(std::move(input_receiver))]() mutable {
            pty_writer_loop(std::move(*writer), std::move(*receiver));
        });
    } catch (const std::exception& e) {
        return fail(std::string("could not start the terminal's writer: ") + e.what());
    }

    auto child = started.child;
    try {
        runtime::spawn([&events, id = session_id, reader = std::make_shared<UniqueFd>(std::move(reader)),
                        stop = std::make_shared<UniqueFd>(std::move(stop_read)), child, window]() mutable {
            pty_reader_loop(events, std::move(id), std::move(*reader), std::move(*stop), std::move(child),
                            std::move(window));
        });
    } catch (const std::exception& e) {
        return fail(std::string("could not start the terminal's reader: ") + e.what());
    }

    auto session = std::make_unique<OpenLocalPty>(
        std::move(input), PseudoConsole(std::move(started.master), std::move(stop_write)), std::move(started.child));
    start.finish(std::move(session));
    return {};
}

void write_local_pty(PtySessions& sessions, const std::string& session_id, std::string_view data) {
    sessions.with(session_id, [&](LocalPtySession& session) { session.write(data); });
}

void resize_local_pty(PtySessions& sessions, const std::string& session_id, TerminalSize size) {
    sessions.with(session_id, [&](LocalPtySession& session) { session.resize(size); });
}

void close_local_pty(PtySessions& sessions, const std::string& session_id) {
    sessions.close(session_id);
}

}  // namespace tessel::pty
