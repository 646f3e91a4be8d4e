#pragma once
#include "shell/main_window.hpp"

namespace tessel {

// Assembles the application and hands the main thread to the window event loop. Never
// returns: the process ends with 0 when the main window closes, 101 on a start-up failure.
[[noreturn]] void run(const shell::ShellOptions& options);

// The executable's entry: runs the program, turning anything that escapes into exit code 101.
int native_entry(const shell::ShellOptions& options);

}  // namespace tessel
