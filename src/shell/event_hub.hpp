#pragma once
// Carries the core's events to the page. Producers emit from any thread; events queue up and
// are handed to the page in one script evaluation per main-loop turn (one evaluation per event
// is an order of magnitude slower), and the page still calls each handler once per event.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "bridge/events.hpp"

namespace tessel::shell {

class EventHub : public bridge::EventSink {
public:
    // post runs a function on the main thread later; deliver runs a script in the page.
    using Post = std::function<void(std::function<void()>)>;
    using Deliver = std::function<void(const std::string& script)>;

    EventHub(Post post, Deliver deliver) : post_(std::move(post)), deliver_(std::move(deliver)) {}

    Status emit(std::string_view name, const Json& payload) override;
    void attach_window(std::string_view name, std::shared_ptr<bridge::OutputWindow> window) override;
    // The page has taken in `units` of the named stream's output.
    void acknowledge(std::string_view name, std::size_t units);

    void listen(const std::string& event, long id);
    void unlisten(const std::string& event, long id);
    // A new page starts with no listeners, and nothing handed to the old one will be acknowledged.
    void clear_listeners();

private:
    void flush();
    std::shared_ptr<bridge::OutputWindow> window_for(std::string_view name) const;  // with the mutex held

    Post post_;
    Deliver deliver_;
    std::mutex mutex_;
    std::map<std::string, std::set<long>, std::less<>> listeners_;
    // Streams whose producers wait for the page; a window goes with its producer.
    std::map<std::string, std::weak_ptr<bridge::OutputWindow>, std::less<>> windows_;
    std::string pending_;  // comma-separated [name, ids, payload] entries
    bool flush_scheduled_ = false;
};

}  // namespace tessel::shell
