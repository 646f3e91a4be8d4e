#pragma once
// The command table: each command names its argument keys in extraction order, where it runs,
// and its handler. Subsystems add their commands with a register_commands(CommandTable&).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/events.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tessel::bridge {

// Text: a JSON string with no NUL in it (paths, names, passwords and commands all end up as C
// strings, where a NUL would silently cut them). RawText: a JSON string passed on whole, NUL
// included: terminal input, where Ctrl+Space is a NUL byte.
enum class ArgType { Text, RawText, Port };
enum class RunMode { Immediate, Background };

struct ArgSpec {
    std::string key;
    ArgType type;
};

// The connection fields every remote command carries.
struct ServerKeys {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string pass;
};

// Argument values after extraction; every key of the command's table row is present.
class Args {
public:
    const std::string& text(std::string_view key) const;
    std::uint16_t port(std::string_view key = "port") const;
    ServerKeys server() const;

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

struct Command {
    std::string name;
    std::vector<ArgSpec> keys;
    RunMode mode;
    Handler handler;
};

// host, port, user, pass followed by the extra keys.
std::vector<ArgSpec> server_keys(std::vector<ArgSpec> extra = {});

class CommandTable {
public:
    void add(Command command);
    const Command* find(std::string_view name) const;
    std::size_t size() const { return commands_.size(); }
    std::vector<std::string> names() const;

private:
    std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace tessel::bridge
