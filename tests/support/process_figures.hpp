#pragma once
// What this process holds, as the kernel counts it: threads, open file descriptors and
// resident memory. Tests take the figures before and after a piece of work to show that
// nothing was left behind.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "core/runtime.hpp"

namespace tessel::test {

inline std::size_t count_entries(const std::filesystem::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

// CPU time (user and system) every thread of this process has used so far.
inline double cpu_seconds() {
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// The CPU this process uses over `span` while the caller sleeps. Threads that all wait on
// something use next to nothing, however busy the machine; one that spins instead of waiting
// takes its share of a core the whole time.
inline double cpu_seconds_over(std::chrono::milliseconds span) {
    const double before = cpu_seconds();
    std::this_thread::sleep_for(span);
    return cpu_seconds() - before;
}

inline std::size_t rss_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

struct ProcessFigures {
    std::size_t threads = 0;
    std::size_t fds = 0;  // the directory iterator's own descriptor left out
    std::size_t rss_kib = 0;
    std::size_t tasks = 0;  // runtime tasks still live

    static ProcessFigures now() {
        ProcessFigures f;
        f.threads = count_entries("/proc/self/task");
        f.fds = count_entries("/proc/self/fd") - 1;
        f.rss_kib = tessel::test::rss_kib();
        f.tasks = runtime::live_tasks();
        return f;
    }
};

// The figures once the runtime is idle and the threads of finished tasks have exited (a task
// counts as finished a moment before its thread is gone).
inline ProcessFigures settled_figures(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    runtime::wait_idle(static_cast<int>(timeout.count()));
    auto last = ProcessFigures::now();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto f = ProcessFigures::now();
        if (f.threads == last.threads && f.tasks == 0) return f;
        last = f;
    }
    return last;
}

inline std::string to_text(const ProcessFigures& f) {
    return std::to_string(f.threads) + " threads, " + std::to_string(f.fds) + " fds, " +
           std::to_string(f.rss_kib) + " KiB resident, " + std::to_string(f.tasks) + " live tasks";
}

inline std::ostream& operator<<(std::ostream& out, const ProcessFigures& f) { return out << to_text(f); }

// Whether any process has the file open (a server still writing it, say).
inline bool file_held_open(const std::filesystem::path& file) {
    std::error_code ec;
    const auto target = std::filesystem::canonical(file, ec);
    if (ec) return false;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
        std::error_code fd_ec;
        for (auto fd = std::filesystem::directory_iterator(proc.path() / "fd", fd_ec);
             !fd_ec && fd != std::filesystem::directory_iterator(); fd.increment(fd_ec)) {
            std::error_code link_ec;
            if (std::filesystem::read_symlink(fd->path(), link_ec) == target) return true;
        }
    }
    return false;
}

}  // namespace tessel::test
