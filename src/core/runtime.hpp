#pragma once
// The shared task runtime. Background commands, shell pumps and statistics streams block on
// the network (libssh is synchronous), so every task gets a thread of its own: a slow task
// can never starve a short one. The count of live tasks is kept so tests can see that
// nothing is left running.

#include <cstddef>
#include <functional>

namespace tessel::runtime {

// Starts fn on a new detached task. An exception escaping fn ends the task, never the process:
// a task reports through its own answer or events, and a command's answer held by the task
// answers for itself once the task lets it go (bridge::Reply). When the system can make
// no thread, fn does not run and spawn throws std::runtime_error with kNoThreadText and the
// system's reason, for the caller to fail its one command with.
void spawn(std::function<void()> fn);

inline constexpr char kNoThreadText[] = "No thread could be started for this task";

// Tasks started by spawn that have not finished yet.
std::size_t live_tasks();

// Blocks until no task is live or the timeout (ms) passes; returns whether none is live.
bool wait_idle(int timeout_ms);

}  // namespace tessel::runtime
