/*
 * Decides when freed heap goes back to the system, either from an answer's size or from a
 * once-a-second look at free heap, and runs the trim on a spawned task, one trim at a time.
 */
#include "core/heap.hpp"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "core/runtime.hpp"

namespace tessel::heap {
namespace {

std::atomic<bool> trimming{false};
std::atomic<std::int64_t> last_look_ms{0};

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void give_back_soon() {
    // A trim that is already queued or running absorbs this call.
    if (trimming.exchange(true)) return;
    try {
        runtime::spawn([] {
            malloc_trim(0);
            trimming = false;
        });
    } catch (const std::runtime_error&) {
        // No thread to spare: the pages stay until the next look.
        trimming = false;
    }
}

void after_answer(std::size_t bytes) {
    if (bytes >= kLargeAnswerBytes) {
        give_back_soon();
        return;
    }
    const std::int64_t now = now_ms();
    std::int64_t last = last_look_ms.load();
    // Two threads that pass the one-second test together race on compare_exchange, and only the
    // winner calls mallinfo2.
    if (now - last < 1000 || !last_look_ms.compare_exchange_strong(last, now)) return;
    const struct mallinfo2 info = mallinfo2();
    if (info.fordblks > kKeptFreeBytes) give_back_soon();
}

}  // namespace tessel::heap
