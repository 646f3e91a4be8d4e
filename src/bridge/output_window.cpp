/*
 * Counts the page units outstanding for one event stream under a mutex. charge raises the count
 * and shuts the window at the high mark; acknowledge or reset reopens it and writes the wake-up
 * descriptor, and rearm drains it.
 */
#include "bridge/output_window.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/wake_fd.hpp"

namespace tessel::bridge {

// Example: "é" is two bytes, a lead byte and one continuation, so it counts 1; a four-byte
// character counts 2, as its UTF-16 surrogate pair does.
std::size_t page_length(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;  // every character but its continuation bytes
        if (byte >= 0xF0) ++units;           // four bytes: a surrogate pair
    }
    return units;
}

Result<std::shared_ptr<OutputWindow>> OutputWindow::make(std::size_t high_mark, std::size_t low_mark) {
    TRY_ASSIGN(UniqueFd wake, make_wake_fd("a terminal's output window"));
    return std::make_shared<OutputWindow>(high_mark, low_mark, std::move(wake));
}

OutputWindow::OutputWindow(std::size_t high_mark, std::size_t low_mark, UniqueFd wake)
    : high_(high_mark), low_(std::min(low_mark, high_mark)), wake_(std::move(wake)) {}

void OutputWindow::charge(std::size_t units) {
    std::lock_guard lock(mutex_);
    outstanding_ += units;
    // With the terminal marks, the window shuts once 1048576 units are outstanding and reopens
    // only when acknowledgements bring the count to 262144 or less.
    if (outstanding_ >= high_) shut_ = true;
}

void OutputWindow::acknowledge(std::size_t units) {
    std::lock_guard lock(mutex_);
    // The min keeps the unsigned count from wrapping when more is acknowledged than was charged.
    outstanding_ -= std::min(units, outstanding_);
    if (shut_ && outstanding_ <= low_) {
        shut_ = false;
        signal();
    }
}

void OutputWindow::reset() {
    std::lock_guard lock(mutex_);
    outstanding_ = 0;
    if (shut_) {
        shut_ = false;
        signal();
    }
}

bool OutputWindow::is_open() const {
    std::lock_guard lock(mutex_);
    return !shut_;
}

std::size_t OutputWindow::outstanding() const {
    std::lock_guard lock(mutex_);
    return outstanding_;
}

// The mutex makes draining and reading shut_ one step against acknowledge's signal, so an opening
// is never both drained and missed.
bool OutputWindow::rearm() {
    std::lock_guard lock(mutex_);
    std::uint64_t count;
    ssize_t n;
    do {
        n = ::read(wake_.get(), &count, sizeof count);
    } while (n < 0 && errno == EINTR);
    return !shut_;
}

void OutputWindow::signal() {
    const std::uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(wake_.get(), &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

}  // namespace tessel::bridge
