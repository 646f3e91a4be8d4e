#pragma once
#include "core/input_queue.hpp"
#include "core/unique_fd.hpp"

namespace tessel::pty {

// The body of a terminal's writer task: takes the queued input in order and writes all of it
// into the terminal, waiting, when the terminal's input is full, until it takes more or the
// queue is closed. writer must be non-blocking. Ends when the queue is closed (what is still
// queued then is dropped: the terminal is going) or the terminal is gone (later input is
// dropped; nobody is told).
void pty_writer_loop(UniqueFd writer, InputReceiver input);

}  // namespace tessel::pty
