#pragma once
// The command table: each command names its argument keys in extraction order, where it runs,
// and its handler. Subsystems add their commands with a register_commands(CommandTable&).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/events.hpp"
#include "bridge/reply.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/serial_lane.hpp"
#include "core/server_login.hpp"

namespace tessel::bridge {

// Text: a JSON string with no NUL in it (paths, names, passwords and commands all end up as C
// strings, where a NUL would silently cut them). RawText: a JSON string passed on whole, NUL
// included: terminal input, where Ctrl+Space is a NUL byte. Port: an unsigned 16-bit number.
// Size: a terminal's columns or rows, from 1 to kMaxTerminalSize (what a pseudo terminal's size
// holds).
enum class ArgType { Text, RawText, Port, Size };

inline constexpr std::uint16_t kMaxTerminalSize = 65535;

// Where a command runs; never on the thread that dispatches it (the window's).
// Immediate: quick work that waits on no disk and no network (terminal input, starting and
//   closing a terminal). One lane, in dispatch order, so each terminal's input keeps its order
//   and follows its terminal's start; nothing slow is ever queued in front of a keystroke.
// Files: local file work, as long as the disk takes (a 50 MB read, a deep delete). A lane of its
//   own, in dispatch order among themselves: a listing sees the rename sent before it, a read
//   the write before it.
// Background: a task of its own each, in no order (everything that opens a connection).
// A window command (Command::window_handler set) is the one exception: see below.
enum class RunMode { Immediate, Files, Background };

struct ArgSpec {
    std::string key;
    ArgType type;
    // An optional key may be left out (Args::has then says so); given, it is checked as any other.
    bool required = true;
};

// Argument values after extraction; every key of the command's table row is present.
class Args {
public:
    const std::string& text(std::string_view key) const;
    std::uint16_t port(std::string_view key = "port") const;
    // A Size key's value.
    std::uint16_t size(std::string_view key) const { return port(key); }
    // Whether an optional key was given.
    bool has(std::string_view key) const { return values_.find(key) != values_.end(); }
    // host, port, user and pass.
    ServerLogin server() const;

    void set(std::string key, std::variant<std::string, std::uint16_t> value);

private:
    std::map<std::string, std::variant<std::string, std::uint16_t>, std::less<>> values_;
};

// What the bridge supplies beside the page's arguments. State a subsystem keeps (its session
// registry) is handed to its commands when they are registered, not carried here.
struct CommandContext {
    EventSink& events;
};

using Handler = std::function<Result<Json>(const Args&, CommandContext&)>;
// A window command works on the window itself (its dialogs, its listeners) and runs on the
// window's thread, through the executor the window hands to the dispatcher: at once when
// dispatched from there. It has no keys extracted for it; its handler is given the page's
// arguments as sent (null when they are not JSON, an empty object when absent) and answers
// through the reply, now or once a dialog closes.
using WindowHandler = std::function<void(const Json& args, ReplyPtr reply)>;

// The answer of a command that has nothing to tell but success: null, or the failure.
inline Result<Json> null_or_error(Status status) {
    if (!status.ok()) return std::move(status).take_error();
    return Json(nullptr);
}

struct Command {
    std::string name;
    std::vector<ArgSpec> keys;
    RunMode mode;
    Handler handler;
    // Set for a window command, which then has no keys, handler or mode of its own.
    WindowHandler window_handler;

    bool runs_on_window() const { return static_cast<bool>(window_handler); }
};

// host, port, user, pass followed by the extra keys.
std::vector<ArgSpec> server_keys(std::vector<ArgSpec> extra = {});

class CommandTable {
public:
    void add(Command command);
    const Command* find(std::string_view name) const;
    std::size_t size() const { return commands_.size(); }
    std::vector<std::string> names() const;

    // A window command (see WindowHandler).
    void add_window(std::string name, WindowHandler handler);

    // The lane of an Immediate or a Files command: its commands run one after another, in the
    // order they were dispatched.
    runtime::SerialLane& lane(RunMode mode) const { return mode == RunMode::Files ? *files_ : *immediate_; }

private:
    std::map<std::string, Command, std::less<>> commands_;
    std::unique_ptr<runtime::SerialLane> immediate_ = std::make_unique<runtime::SerialLane>();
    std::unique_ptr<runtime::SerialLane> files_ = std::make_unique<runtime::SerialLane>();
};

}  // namespace tessel::bridge
