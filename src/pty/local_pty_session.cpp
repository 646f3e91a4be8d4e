#include "pty/local_pty_session.hpp"

#include <unistd.h>

#include <cerrno>

namespace tessel::pty {

OpenLocalPty::~OpenLocalPty() {
    writer_.reset();
    console_.close();
    end_and_reap(std::move(child_));
}

void OpenLocalPty::write(std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(writer_.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // an ended terminal takes nothing; nobody is told
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace tessel::pty
