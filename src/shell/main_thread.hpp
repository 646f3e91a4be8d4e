#pragma once
#include <functional>

namespace tessel::shell {

// Runs fn on the GTK main thread: at once when already there, otherwise queued.
void invoke_on_main(std::function<void()> fn);

// Always queued to a later main-loop turn, even from the main thread.
void post_to_main(std::function<void()> fn);

}  // namespace tessel::shell
