#pragma once
// Calls the local file commands the way the page does: through the dispatcher, by name,
// with one JSON object of arguments.

#include <gtest/gtest.h>

#include <memory>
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

inline Answer invoke(const std::string& name, Json args) {
    static const bridge::CommandTable table = [] {
        bridge::CommandTable t;
        register_commands(t, desktop_drops());
        return t;
    }();
    NoEvents events;
    std::optional<Answer> got;
    auto reply = std::make_shared<bridge::Reply>([&](bool ok, Json v) { got = Answer{ok, std::move(v)}; });
    const bool known = bridge::dispatch_invoke(table, bridge::Invocation{name, std::move(args), false, reply},
                                               bridge::CommandContext{events});
    EXPECT_TRUE(known) << name;
    EXPECT_TRUE(got.has_value()) << name << " was not answered at once";
    return got.value_or(Answer{false, Json("(no answer)")});
}

}  // namespace tessel::files::testing
