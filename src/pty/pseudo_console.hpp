#pragma once
// A pseudo terminal with the user's interpreter started in it.

#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/terminal_size.hpp"
#include "core/unique_fd.hpp"
#include "pty/child_process.hpp"

namespace tessel::pty {


// What to start: the program, its environment and where.
struct ShellCommand {
    std::string program;
    std::vector<std::string> environment;  // "NAME=value" entries
    std::string working_dir;               // empty: the program's own working directory
};

// The user's login shell ($SHELL, else the password entry's shell, else /bin/sh), in $HOME
// when that is a directory, with this process's environment and TERM=xterm-256color.
ShellCommand login_shell_command();

struct StartedConsole {
    UniqueFd master;  // the pseudo terminal's controlling side, close-on-exec
    std::shared_ptr<ChildProcess> child;
};

// Opens a pseudo terminal of `size` and starts the command in it as the leader of a new
// session. The failure text names the step; for exec it also names the command line and directory.
Result<StartedConsole> start_in_pseudo_console(const ShellCommand& command, TerminalSize size = {});

}  // namespace tessel::pty
