#pragma once
// Giving freed heap back to the system. The allocator keeps what a large piece of work freed (a
// listing of a million entries is hundreds of MB of small blocks in a worker's arena) for the
// process's next use, which for a desktop program may never come: the memory stays counted
// against it, and against the machine, until it exits.

#include <cstddef>

namespace tessel::heap {

// Answers at least this large trim the heap once they are freed.
inline constexpr std::size_t kLargeAnswerBytes = 16 * 1024 * 1024;
// Free heap beyond this is handed back when next looked at.
inline constexpr std::size_t kKeptFreeBytes = 64 * 1024 * 1024;

// Hands the free pages of every arena back, on a task of its own (trimming a large heap takes a
// while, and the caller is often the window's thread). Calls that come while one runs are one.
void give_back_soon();

// After a command has answered with `bytes` of text and freed it: trims after a large answer,
// and otherwise, at most once a second, when the arenas hold more than kKeptFreeBytes free
// (work that failed after growing, such as a listing refused past its bound).
void after_answer(std::size_t bytes);

}  // namespace tessel::heap
