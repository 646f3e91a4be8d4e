#pragma once
// Calls the local file commands the way the page does: through the dispatcher, by name,
// with one JSON object of arguments.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/dispatcher.hpp"
#include "files/commands.hpp"

namespace tessel::files::testing {

struct Answer {
    bool ok = false;
    Json value;  // the success value, or the error text as a JSON string

    std::string error() const { return ok ? "(answered ok: " + dump_json(value) + ")" : value.get<std::string>(); }
};

class NoEvents : public bridge::EventSink {
public:
    Status emit(std::string_view, const Json&) override { return fail("no events expected"); }
};

// What the window records of a drop from another program, as the commands below see it.
inline DesktopDrops& desktop_drops() {
    static DesktopDrops drops;
    return drops;
}

// args as a JSON value, or (args_text set) as the JSON text the page sends, which the command
// reads where it runs.
inline Answer invoke(const std::string& name, Json args, std::optional<std::string> args_text = std::nullopt) {
    static const bridge::CommandTable table = [] {
        bridge::CommandTable t;
        register_commands(t, desktop_drops());
        return t;
    }();
    static NoEvents events;
    struct Pending {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<Answer> got;
    };
    auto pending = std::make_shared<Pending>();
    auto reply = std::make_shared<bridge::Reply>([pending](bool ok, Json v) {
        std::lock_guard lock(pending->mutex);
        pending->got = Answer{ok, std::move(v)};
        pending->answered.notify_all();
    });
    const bool known = bridge::dispatch_invoke(
        table, bridge::Invocation{name, std::move(args), false, reply, std::move(args_text)}, bridge::CommandContext{events});
    EXPECT_TRUE(known) << name;
    // The command runs on a lane of the table; the dispatcher has returned already.
    std::unique_lock lock(pending->mutex);
    EXPECT_TRUE(pending->answered.wait_for(lock, std::chrono::seconds(60), [&] { return pending->got.has_value(); }))
        << name << " was not answered";
    return pending->got.value_or(Answer{false, Json("(no answer)")});
}

// The command called with the page's JSON text of its arguments.
inline Answer invoke_text(const std::string& name, std::string args_text) {
    return invoke(name, Json(), std::move(args_text));
}

}  // namespace tessel::files::testing
