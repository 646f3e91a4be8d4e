#pragma once
// What this process holds, as the kernel counts it: threads, open file descriptors and
// resident memory. Tests take the figures before and after a piece of work to show that
// nothing was left behind.

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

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

inline std::ostream& operator<<(std::ostream& out, const ProcessFigures& f) {
    return out << f.threads << " threads, " << f.fds << " fds, " << f.rss_kib << " KiB resident, " << f.tasks
               << " live tasks";
}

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
