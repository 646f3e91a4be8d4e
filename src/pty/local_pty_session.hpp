#pragma once
// One open local terminal, as kept in the terminals' registry (PtySessions).

#include <sys/types.h>

#include <memory>
#include <string_view>

#include "core/input_queue.hpp"
#include "core/session_map.hpp"
#include "core/terminal_size.hpp"
#include "core/unique_fd.hpp"
#include "pty/child_process.hpp"

namespace tessel::pty {

// The pseudo terminal itself. Its reader holds a second descriptor, so closing this one
// alone would not end the terminal: closing also tells the reader to let go of its own,
// which hangs the terminal up for every program attached to it.
class PseudoConsole {
public:
    PseudoConsole() = default;
    PseudoConsole(UniqueFd master, UniqueFd reader_stop)
        : master_(std::move(master)), reader_stop_(std::move(reader_stop)) {}
    PseudoConsole(PseudoConsole&&) = default;
    PseudoConsole& operator=(PseudoConsole&&) = default;
    ~PseudoConsole() { close(); }

    // Sets the terminal's size; the kernel tells the programs on it (SIGWINCH).
    void resize(TerminalSize size);

    void close() {
        reader_stop_.reset();  // the reader sees the hang-up of this pipe
        master_.reset();
    }

private:
    UniqueFd master_;
    UniqueFd reader_stop_;
};

// What the registry holds per terminal. Virtual so that holding one needs nothing of this library
// until a session is made.
class LocalPtySession {
public:
    virtual ~LocalPtySession() = default;

    // Queues all of data for the terminal's writer and returns at once, however full the
    // terminal's input is; failures are not reported.
    virtual void write(std::string_view data) = 0;

    virtual pid_t child_pid() const = 0;

    // The tab's new size; a terminal already gone ignores it.
    virtual void resize(TerminalSize size) = 0;
};

// The session of a started terminal: its input (the queue its writer task takes from), its
// console and its interpreter.
class OpenLocalPty final : public LocalPtySession {
public:
    OpenLocalPty(InputSender writer, PseudoConsole console, std::shared_ptr<ChildProcess> child)
        : writer_(std::move(writer)), console_(std::move(console)), child_(std::move(child)) {}

    // Released in this order: the input (the writer task drops what is still queued and lets
    // go of its descriptor), the console (which ends the programs on it), then the child,
    // which is reaped in the background so no zombie is left.
    ~OpenLocalPty() override;

    void write(std::string_view data) override;
    pid_t child_pid() const override { return child_ ? child_->pid() : -1; }
    void resize(TerminalSize size) override { console_.resize(size); }

private:
    InputSender writer_;
    PseudoConsole console_;
    std::shared_ptr<ChildProcess> child_;
};

// The open terminals by session id, handed to the terminal commands when they are registered.
using PtySessions = SessionMap<LocalPtySession>;

}  // namespace tessel::pty
