#pragma once
// How much of one stream of events the page has been handed but not yet taken in. A terminal's
// reader stops reading while the window is shut (the page holds the high mark or more) and reads
// again once the page's acknowledgements bring it down to the low mark: the source is held back
// (the SSH window, the pseudo terminal) instead of the output piling up in the page, where the
// terminal widget throws away what comes past its own limit.
//
// Amounts are in the page's units: UTF-16 code units of the text payloads, the length the page
// sees, so that it acknowledges exactly what it was charged.

#include <cstddef>
#include <mutex>
#include <string_view>

#include <memory>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace tessel::bridge {

// A terminal's window. The widget takes in several MB/s, so the high mark is a fraction of
// a second of its work (libssh holds up to 1.28 MB more, inside the SSH window, and an interrupt
// is answered only once all of it is shown) and far below what it would throw away; the low
// mark leaves it enough to do while the reader wakes and output comes again.
inline constexpr std::size_t kTerminalHighMark = 1024 * 1024;
inline constexpr std::size_t kTerminalLowMark = 256 * 1024;

// The length of a UTF-8 text as the page's strings count it.
std::size_t page_length(std::string_view utf8);

class OutputWindow {
public:
    // Fails, with the system's reason, only when no wake-up descriptor can be had.
    static Result<std::shared_ptr<OutputWindow>> make(std::size_t high_mark, std::size_t low_mark);
    OutputWindow(std::size_t high_mark, std::size_t low_mark, UniqueFd wake);
    OutputWindow(const OutputWindow&) = delete;
    OutputWindow& operator=(const OutputWindow&) = delete;

    // Output handed to the page; shuts the window once the high mark is reached.
    void charge(std::size_t units);
    // Output the page has taken in; opens a shut window at the low mark. The page may
    // acknowledge more than it was charged (two listeners of one stream): the count stays at 0.
    void acknowledge(std::size_t units);
    // The page is gone and will acknowledge nothing: the window opens with nothing outstanding.
    void reset();

    bool is_open() const;
    std::size_t outstanding() const;

    // Readable once a shut window has opened. rearm() clears it whatever the state, so that the
    // next wait sleeps, and answers whether the window is open now: a reader that saw it shut
    // and hears true must look again instead of waiting, since that opening's wake-up is gone.
    int wake_fd() const { return wake_.get(); }
    bool rearm();

private:
    void signal();  // with the mutex held

    const std::size_t high_;
    const std::size_t low_;
    mutable std::mutex mutex_;
    std::size_t outstanding_ = 0;
    bool shut_ = false;
    UniqueFd wake_;
};

}  // namespace tessel::bridge
