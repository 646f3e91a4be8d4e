#include "pty/pseudo_console.hpp"

#include <fcntl.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/os_error.hpp"

extern char** environ;

namespace tessel::pty {
namespace {

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string password_entry_shell() {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_shell)
        return {};
    return found->pw_shell;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only async-signal-safe calls between fork and exec: the parent has other threads.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp, const char* dir,
                             int error_pipe) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The shell gets its terminal and nothing else of ours (sockets, files opened elsewhere
    // without close-on-exec); the error pipe closes by itself at exec.
    if (error_pipe > 3) ::close_range(3, static_cast<unsigned>(error_pipe) - 1, 0);
    ::close_range(static_cast<unsigned>(error_pipe) + 1, ~0u, 0);
    if (dir && ::chdir(dir) != 0) {
        // Stay where we are: the directory was checked just before and a shell still helps.
    }
    ::execve(program, argv, envp);
    int err = errno;
    while (::write(error_pipe, &err, sizeof err) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

std::string current_dir() {
    std::unique_ptr<char, decltype(&::free)> cwd(::getcwd(nullptr, 0), &::free);
    return cwd ? std::string(cwd.get()) : std::string(".");
}

Error step_failed(const char* step, int err) { return fail(std::string(step) + ": " + os_error_text(err)); }

}  // namespace

ShellCommand login_shell_command() {
    ShellCommand cmd;
    cmd.program = env_text("SHELL");
    if (cmd.program.empty()) cmd.program = password_entry_shell();
    if (cmd.program.empty()) cmd.program = "/bin/sh";

    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "TERM=", 5) != 0) cmd.environment.emplace_back(*e);
    }
    cmd.environment.emplace_back("TERM=xterm-256color");

    const std::string home = env_text("HOME");
    if (is_directory(home)) cmd.working_dir = home;
    return cmd;
}

Result<StartedConsole> start_in_pseudo_console(const ShellCommand& command, TerminalSize terminal) {
    // Everything the child needs is built before fork.
    std::vector<char*> argv{const_cast<char*>(command.program.c_str()), nullptr};
    std::vector<char*> envp;
    for (const auto& e : command.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const char* dir = command.working_dir.empty() ? nullptr : command.working_dir.c_str();

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return step_failed("pipe", errno);
    UniqueFd error_read(pipe_fds[0]);
    UniqueFd error_write(pipe_fds[1]);

    winsize size{};
    size.ws_row = terminal.rows;
    size.ws_col = terminal.cols;
    int master_fd = -1;
    const pid_t pid = ::forkpty(&master_fd, nullptr, nullptr, &size);
    if (pid < 0) return step_failed("forkpty", errno);
    if (pid == 0) exec_child(argv[0], argv.data(), envp.data(), dir, error_write.get());

    UniqueFd master(master_fd);
    auto child = std::make_shared<ChildProcess>(pid);
    error_write.reset();
    // Other threads may start programs too; they must not inherit this terminal.
    ::fcntl(master.get(), F_SETFD, FD_CLOEXEC);

    int exec_errno = 0;
    ssize_t n;
    do {
        n = ::read(error_read.get(), &exec_errno, sizeof exec_errno);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        child->wait_for(std::chrono::milliseconds(5000));  // it is already on its way out
        return fail("execve failed for command \"" + command.program + "\" in directory \"" +
                    (dir ? command.working_dir : current_dir()) + "\": " + os_error_text(exec_errno));
    }
    return StartedConsole{std::move(master), std::move(child)};
}

}  // namespace tessel::pty
