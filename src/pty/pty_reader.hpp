#pragma once
#include <memory>
#include <string>

#include "bridge/events.hpp"
#include "bridge/output_window.hpp"
#include "core/unique_fd.hpp"
#include "pty/child_process.hpp"

namespace tessel::pty {

inline constexpr char kLocalPtyEventPrefix[] = "local-pty-data-";
inline constexpr char kLocalPtyBanner[] = "\r\n[Terminal Local Cerrada]";
inline constexpr std::size_t kReadChunk = 1024;

// The body of a terminal's reader task: one event per read of up to 1,024 bytes, each read
// decoded by itself; the banner once, as the last event, when the output ends or the
// console is closed (stop hangs up). An interpreter that ended by itself is reaped here. The
// terminal is not read while the page holds the high mark of its output (`window`, made by the
// start, which fails when it cannot be had).
void pty_reader_loop(bridge::EventSink& events, std::string session_id, UniqueFd reader,
                     UniqueFd stop, std::shared_ptr<ChildProcess> child,
                     std::shared_ptr<bridge::OutputWindow> window);

}  // namespace tessel::pty
