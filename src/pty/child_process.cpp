#include "pty/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "core/runtime.hpp"

namespace tessel::pty {
namespace {
constexpr std::chrono::milliseconds kHangupGrace{3000};

// The session id of a process, from /proc/<pid>/stat; -1 when unreadable. Read with plain
// read(2): the scan reads every process on the machine, and one that ends between the open and
// the read fails the read with ESRCH, which a stream turns into an exception that would cut the
// caller's scan short. Never throws.
pid_t session_of(pid_t pid) noexcept {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    // The fields wanted come within the first few dozen bytes, after the short command name.
    char stat[512];
    std::size_t size = 0;
    while (size < sizeof stat - 1) {
        const ssize_t n = ::read(fd.get(), stat + size, sizeof stat - 1 - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    stat[size] = '\0';
    // "pid (comm) state ppid pgrp session ...": comm may hold anything, so look after its last ')'.
    const char* close = std::strrchr(stat, ')');
    if (!close) return -1;
    char state = 0;
    long ppid = 0, pgrp = 0, session = -1;
    if (std::sscanf(close + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) != 4) return -1;
    return static_cast<pid_t>(session);
}

// Signals pid if it still belongs to session; the pidfd pins it so a reused pid is never hit.
void signal_if_in_session(pid_t pid, pid_t session, int sig) {
    UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!fd || session_of(pid) != session) return;
    ::syscall(SYS_pidfd_send_signal, fd.get(), sig, nullptr, 0);
}
}

ChildProcess::ChildProcess(pid_t pid)
    : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

void ChildProcess::signal_group(int sig) {
    std::lock_guard lock(mutex_);
    if (!reaped_) ::kill(-pid_, sig);
}

void ChildProcess::signal_session(int sig) {
    std::lock_guard lock(mutex_);
    if (reaped_) return;
    ::kill(-pid_, sig);
    // Stepped with an error code: a ranged for would throw out of the scan on a failed read.
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid != pid_ && session_of(pid) == pid_) signal_if_in_session(pid, pid_, sig);
    }
}

bool ChildProcess::try_reap_locked() {
    if (reaped_) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // ECHILD: someone set SIGCHLD to SIG_IGN and the system reaped it for us.
    if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
    return reaped_;
}

bool ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (try_reap_locked()) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (pidfd_) {
            pollfd p{pidfd_.get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

void end_and_reap(std::shared_ptr<ChildProcess> child) {
    if (!child) return;
    // Off the caller's thread: the session's processes are found by reading /proc.
    auto end = [child] {
        // Whatever becomes of the hang-up, the child is still killed and reaped below: a task
        // that ended here would leave it a zombie for good, since nothing else waits for it.
        try {
            child->signal_session(SIGHUP);
            child->signal_session(SIGCONT);
        } catch (...) {
        }
        if (child->wait_for(kHangupGrace)) return;
        child->signal_group(SIGKILL);
        while (!child->wait_for(std::chrono::milliseconds(1000))) {
        }
    };
    try {
        runtime::spawn(end);
    } catch (...) {
        child->signal_group(SIGKILL);  // no thread to wait with: at least nothing keeps running
    }
}

}  // namespace tessel::pty
