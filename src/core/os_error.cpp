#include "core/os_error.hpp"

#include <cstring>

namespace tessel {

std::string os_error_text(int code) {
    char buf[256];
    // GNU strerror_r: may return a static string instead of filling buf.
    const char* message = strerror_r(code, buf, sizeof buf);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tessel
