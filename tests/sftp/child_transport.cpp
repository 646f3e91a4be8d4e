/*
 * Starts a server program as a child process with its stdin and stdout wired to two pipes, and
 * carries the SFTP byte stream over them as a Transport. spawn creates the child and keeps the
 * parent's ends of the pipes, both made non-blocking. write_all and read_some loop over write and
 * read, and when a pipe would block they wait in poll until the caller's deadline. The destructor
 * closes both pipes, gives the child about a second to exit, then kills it and reaps it.
 */
#include "child_transport.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn passes this so the child inherits the test's environment.
extern char** environ;

namespace tessel::sftp::testing {
namespace {

// Rounds up by one millisecond so poll never wakes just short of the deadline and reports a
// timeout early: 2.4 ms left counts as 2 and is returned as 3. Returns 0 once the deadline has
// passed, which makes poll return at once.
int remaining_ms(Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

// Returns nullopt when poll reports the descriptor ready, Timeout when the deadline passes, and
// Broken on any other poll error. A hang-up or error also counts as ready, so the next read or
// write reports it. EINTR polls again with the time that is left.
std::optional<TransportError> wait_for(int fd, short events, Deadline deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int ms = remaining_ms(deadline);
        int r = ::poll(&p, 1, ms);
        if (r > 0) return std::nullopt;
        if (r == 0) return TransportError{TransportError::Timeout, "Timeout"};
        if (errno != EINTR) return TransportError{TransportError::Broken, std::strerror(errno)};
    }
}

}  // namespace

std::unique_ptr<ChildTransport> ChildTransport::spawn(const std::vector<std::string>& argv,
                                                      const std::string& cwd) {
    // A fake that quits early must fail the write, not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    // The pipes are close-on-exec so the parent's ends don't leak into the child. The dup2 actions
    // give the child fresh descriptors 0 and 1, and those don't carry the flag.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // This is a glibc extension. An empty cwd leaves the child in the parent's working directory.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn doesn't search PATH, so argv[0] must be the program's full path.
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child ends were already closed above, so on failure only the parent's two ends are left
    // to close.
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return nullptr;
    }
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    // The parent keeps the write end of the child's stdin and the read end of its stdout. Both are
    // non-blocking so that a full or empty pipe returns EAGAIN and waits in wait_for under the
    // deadline, instead of blocking without limit.
    return std::unique_ptr<ChildTransport>(new ChildTransport(pid, in[1], out[0]));
}

// Closing to_child_ gives the child end of input. The loop then checks 100 times at 10 ms apart,
// about one second, before SIGKILL.
ChildTransport::~ChildTransport() {
    ::close(to_child_);
    ::close(from_child_);
    // sftp-server ends at the end of its input; a fake that doesn't gets told.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        ::usleep(10'000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

// Short writes move data forward and write again. EAGAIN waits for POLLOUT. Because SIGPIPE is
// ignored, a child that has closed its stdin makes write fail with EPIPE, which comes back as
// Broken.
std::optional<TransportError> ChildTransport::write_all(const std::uint8_t* data, std::size_t size,
                                                        Deadline deadline) {
    while (size > 0) {
        ssize_t n = ::write(to_child_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (auto e = wait_for(to_child_, POLLOUT, deadline)) return e;
            continue;
        }
        return TransportError{TransportError::Broken, std::strerror(errno)};
    }
    return std::nullopt;
}

// Returns as soon as any bytes arrive, which may be fewer than size. A read of 0 means the child
// closed stdout and is reported as Broken with "end of stream".
TransportResult<std::size_t> ChildTransport::read_some(std::uint8_t* data, std::size_t size,
                                                       Deadline deadline) {
    for (;;) {
        ssize_t n = ::read(from_child_, data, size);
        if (n > 0) return {static_cast<std::size_t>(n), std::nullopt};
        if (n == 0) return {0, TransportError{TransportError::Broken, "end of stream"}};
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return {0, TransportError{TransportError::Broken, std::strerror(errno)}};
        if (auto e = wait_for(from_child_, POLLIN, deadline)) return {0, e};
    }
}

}  // namespace tessel::sftp::testing
