#pragma once
#include <string>

namespace tessel {

// The display text of an operating-system error: the system's message, then " (os error N)",
// as in "Connection refused (os error 111)". Every operating-system error takes this form.
std::string os_error_text(int code);

}  // namespace tessel
