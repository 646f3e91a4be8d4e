#pragma once
#include <string>

namespace tessel::files {

// The display text of an operating-system error: the system's message, then " (os error N)".
std::string os_error_text(int code);

}  // namespace tessel::files
