#pragma once
// The interpreter process of a local terminal. Only this object reaps it, so a signal is
// never sent to a pid that the system may have handed to someone else.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "core/unique_fd.hpp"

namespace tessel::pty {

class ChildProcess {
public:
    explicit ChildProcess(pid_t pid);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Signals the child's process group (the child leads its own session), unless reaped.
    void signal_group(int sig);

    // Signals every process of the child's session: the programs started from its terminal,
    // in whatever process group their shell put them. Does nothing once reaped.
    void signal_session(int sig);

    // Waits up to timeout for the child to end and reaps it; returns whether it is reaped.
    bool wait_for(std::chrono::milliseconds timeout);

private:
    bool try_reap_locked();

    const pid_t pid_;
    UniqueFd pidfd_;  // readable once the child has ended; -1 if the kernel has none
    std::mutex mutex_;
    bool reaped_ = false;
};

// Ends a child whose terminal is being closed and reaps it in the background: a hang-up to
// its whole session first, as a closing terminal gives, then SIGKILL for a shell that
// ignores it. Programs that chose to ignore the hang-up (nohup) are left running.
void end_and_reap(std::shared_ptr<ChildProcess> child);

}  // namespace tessel::pty
