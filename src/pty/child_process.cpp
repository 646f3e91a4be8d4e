#include "pty/child_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/runtime.hpp"

namespace tessel::pty {
namespace {
constexpr std::chrono::milliseconds kHangupGrace{3000};

// The session id of a process, from /proc/<pid>/stat; -1 when unreadable.
pid_t session_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid pgrp session ...": comm may hold anything, so look after its last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0, session = -1;
    if (!(rest >> state >> ppid >> pgrp >> session)) return -1;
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
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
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
        child->signal_session(SIGHUP);
        child->signal_session(SIGCONT);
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
