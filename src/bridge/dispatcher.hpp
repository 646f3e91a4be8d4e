#pragma once
#include <functional>
#include <optional>
#include <string>

#include "bridge/command.hpp"
#include "bridge/reply.hpp"

namespace tessel::bridge {

struct Invocation {
    std::string command;
    Json args;                  // normally an object
    bool bytes_payload = false; // the call carried raw bytes instead of JSON
    ReplyPtr reply;
    // The arguments as the JSON text the page sent, when set; they stand for args and are read
    // where the command runs, not on the dispatching thread: a file's content of tens of
    // megabytes takes seconds to read. Text that is not JSON reads as null.
    std::optional<std::string> args_text;
};

// Extracts one key as the command's table row types it; the error is the full
// "invalid args ..." text the page sees.
Result<Args> extract_args(const Command& command, const Json& args, bool bytes_payload = false);

// Runs a task on the window's thread: at once when called there, otherwise queued to it. The
// window hands its own to the dispatcher; without one there is no window to run on.
using WindowExecutor = std::function<void(std::function<void()>)>;

// Queues an Immediate or a Files command on its lane of the table, where that lane's commands
// run and answer one after another in dispatch order, or hands a background one to a new task.
// Either way it returns at once, before the command has run. A window command goes to
// on_window instead, which runs it before this returns when called on the window's thread;
// without an executor it is not recognised. Returns whether the name was
// recognised; when it was not, nothing has been answered and the caller answers
// "Command {} not found".
bool dispatch_invoke(const CommandTable& table, Invocation invocation, CommandContext context,
                     const WindowExecutor& on_window = {});

std::string command_not_found(std::string_view name);

}  // namespace tessel::bridge
