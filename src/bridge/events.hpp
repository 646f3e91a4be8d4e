#pragma once
#include <memory>
#include <string_view>

#include "core/json.hpp"
#include "bridge/output_window.hpp"
#include "core/result.hpp"

namespace tessel::bridge {

inline constexpr char kBadEventName[] =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// Letters and digits of any script (read as UTF-8), and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);

// Where the core's background producers send their events. Emitting never blocks on the
// page and may happen from any thread; the events of one thread keep their order.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Refuses a bad name with kBadEventName; otherwise serialises the payload once and
    // delivers it to every listener registered for the name at that moment.
    virtual Status emit(std::string_view name, const Json& payload) = 0;
    // Ties a stream of events to the window its producer keeps to: from then on the text
    // payloads handed to the page under that name are charged to it, and the page's
    // acknowledgements for the name are credited to it. A sink that is not a page (tests, the
    // load run) takes everything at once and leaves the window open.
    virtual void attach_window(std::string_view name, std::shared_ptr<OutputWindow> window) {
        (void)name;
        (void)window;
    }
};

}  // namespace tessel::bridge
