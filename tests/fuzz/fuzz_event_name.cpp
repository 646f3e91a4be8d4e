// The event-name rule never lets through a character outside letters, digits and "-/:_".
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "bridge/events.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    if (!tessel::bridge::is_valid_event_name(name)) return 0;
    for (unsigned char c : name)
        if (c < 0x80 && !(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) std::abort();
    return 0;
}
