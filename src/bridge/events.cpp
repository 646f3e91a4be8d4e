/*
 * Checks an event name character by character: the four allowed marks are taken directly, and
 * anything else is decoded as UTF-8 with GLib.
 */
#include "bridge/events.hpp"

#include <glib.h>

namespace tessel::bridge {

bool is_valid_event_name(std::string_view name) {
    const char* p = name.data();
    const char* end = p + name.size();
    while (p < end) {
        const char c = *p;
        if (c == '-' || c == '/' || c == ':' || c == '_') {
            ++p;
            continue;
        }
        gunichar u = g_utf8_get_char_validated(p, end - p);
        // -1 means invalid UTF-8 and -2 a sequence cut short by the end; either refuses the name,
        // while an empty name passes.
        if (u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2)) return false;
        if (!g_unichar_isalnum(u)) return false;
        p = g_utf8_next_char(p);
    }
    return true;
}

}  // namespace tessel::bridge
