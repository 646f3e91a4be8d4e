#pragma once
// The statistics streams that are running, by server and node. Opening a dashboard again, or
// a second dashboard of the same server, joins the stream already running for it instead of
// opening one more connection that logs in every cycle; a stream leaves once no page listens to
// its samples any more.

#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "bridge/events.hpp"

namespace tessel::monitor {

struct StatsStreamKey {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string pass;  // another password is another login, so another stream
    std::string node_id;
    auto operator<=>(const StatsStreamKey&) const = default;
};

class StatsStreamRegistry {
public:
    // Names one registered stream, so that a stream that has left never removes a later one
    // registered under the same key.
    using Ticket = std::uint64_t;

    // A ticket when key is now registered and the caller must start its stream; 0 when a
    // stream for key is running already and the start joins it.
    Ticket enter(const StatsStreamKey& key);

    // Asked by a running stream before each cycle: true while a page listens to what it emits
    // (name, on events); otherwise the stream leaves the registry and must end. Under one lock
    // with enter, so a start either joins a stream that goes on or starts a new one.
    bool stay(const StatsStreamKey& key, Ticket ticket, const bridge::EventSink& events, std::string_view name);

    // A stream that ends for another reason (or has left already: then nothing happens).
    void leave(const StatsStreamKey& key, Ticket ticket);

    bool running(const StatsStreamKey& key) const;

private:
    mutable std::mutex mutex_;
    std::map<StatsStreamKey, Ticket> running_;
    Ticket last_ = 0;
};

}  // namespace tessel::monitor
