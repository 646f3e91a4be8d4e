#include "bridge/dispatcher.hpp"

#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>
#include <stdexcept>

#include "core/json_text.hpp"
#include "core/runtime.hpp"

namespace tessel::bridge {
namespace {

// Rust's Debug form of a string, as the JSON reader quotes an unexpected string.
std::string debug_quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

// A float the way the JSON reader prints it: shortest round-trip digits, never an
// exponent, and ".0" when the digits alone would read as an integer.
std::string float_text(double d) {
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string s(buf, res.ptr);
    if (s.find('.') == std::string::npos && s.find("inf") == std::string::npos &&
        s.find("nan") == std::string::npos)
        s += ".0";
    return s;
}

std::string unexpected(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
        case Json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "byte array";
    }
}

Result<std::variant<std::string, std::uint16_t>> convert(const Json& v, ArgType type) {
    if (type == ArgType::Text || type == ArgType::RawText) {
        if (!v.is_string()) return fail("invalid type: " + unexpected(v) + ", expected a string");
        const auto& text = v.get_ref<const std::string&>();
        // The value is not quoted back: it may be a password.
        if (type == ArgType::Text && text.find('\0') != std::string::npos)
            return fail("invalid value: a string with a NUL character, expected a string without NUL characters");
        return std::variant<std::string, std::uint16_t>(text);
    }
    if (type == ArgType::Size) {
        const std::string expected = ", expected a terminal size from 1 to " + std::to_string(kMaxTerminalSize);
        if (!v.is_number_integer()) return fail("invalid type: " + unexpected(v) + expected);
        const bool in_range = v.is_number_unsigned() ? v.get<std::uint64_t>() - 1 < kMaxTerminalSize
                                                     : v.get<std::int64_t>() >= 1 && v.get<std::int64_t>() <= kMaxTerminalSize;
        if (!in_range) return fail("invalid value: " + unexpected(v) + expected);
        return std::variant<std::string, std::uint16_t>(static_cast<std::uint16_t>(v.get<std::int64_t>()));
    }
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= 65535) return std::variant<std::string, std::uint16_t>(static_cast<std::uint16_t>(n));
        return fail("invalid value: " + unexpected(v) + ", expected u16");
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= 0 && n <= 65535)
            return std::variant<std::string, std::uint16_t>(static_cast<std::uint16_t>(n));
        return fail("invalid value: " + unexpected(v) + ", expected u16");
    }
    return fail("invalid type: " + unexpected(v) + ", expected u16");
}

// A handler answers with values; what it throws is a fault of the program's, answered as one.
// A runtime error is the exception: it tells of the system (no thread to start, a resource
// refused) in words the user can act on.
Result<Json> run_handler(const Command& command, const Args& args, CommandContext& context) {
    try {
        return command.handler(args, context);
    } catch (const std::runtime_error& e) {
        return fail(e.what());
    } catch (...) {
        return fail(internal_error_text(command.name));
    }
}

void answer(Reply& reply, Result<Json> result) {
    if (result.ok())
        reply.resolve(std::move(result).value());
    else
        reply.reject(result.error());
}

// The JSON reader's bound on nesting: arguments are a flat object, and a value nested deeper
// than this is refused before it is read, since reading and copying one nests the program's own
// calls as deep (a few hundred thousand levels take a thread's whole stack).
constexpr std::size_t kMaxArgsNesting = 128;

// The reader's refusal of a text nested kMaxArgsNesting deep or more: its line and column are
// those of the bracket that goes too deep. Brackets inside strings do not count.
std::optional<std::string> nesting_error(std::string_view text) {
    std::size_t depth = 0, line = 1, column = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (c == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth >= kMaxArgsNesting)
                return "recursion limit exceeded at line " + std::to_string(line) + " column " + std::to_string(column);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

// Reads the arguments sent as JSON text; the reader's refusal when they nest too deep. Text
// that is not JSON reads as null (the keys are then missing).
std::optional<std::string> read_args_text(Invocation& inv) {
    if (!inv.args_text) return std::nullopt;
    std::string text = std::move(*inv.args_text);
    inv.args_text.reset();
    if (auto refused = nesting_error(text)) return refused;
    // The page's text, its lone-surrogate escapes read back into a name's bytes.
    inv.args = read_json_text(text);
    if (inv.args.is_discarded()) inv.args = Json();
    return std::nullopt;
}

void extract_and_run(const Command& command, Invocation& inv, CommandContext& context) {
    try {
        if (auto refused = read_args_text(inv)) {
            inv.reply->reject(*refused);
            return;
        }
        auto args = extract_args(command, inv.args, inv.bytes_payload);
        if (!args.ok()) {
            inv.reply->reject(args.error());
            return;
        }
        answer(*inv.reply, run_handler(command, *args, context));
    } catch (...) {
        // Reading the arguments or shaping the answer ran out of memory, say: the call is
        // still answered, and the task goes without taking anything else down.
        inv.reply->reject(internal_error_text(command.name));
    }
}

}  // namespace

Result<Args> extract_args(const Command& command, const Json& args, bool bytes_payload) {
    Args out;
    for (const auto& arg : command.keys) {
        auto invalid = [&](const std::string& message) {
            return fail("invalid args `" + arg.key + "` for command `" + command.name + "`: " + message);
        };
        if (bytes_payload)
            return invalid("command " + command.name + " expected a value for key " + arg.key +
                           " but the IPC call used a bytes payload");
        const Json* value = nullptr;
        if (args.is_object()) {
            auto it = args.find(arg.key);
            if (it != args.end()) value = &*it;
        }
        if (!value && !arg.required) continue;
        if (!value) return invalid("command " + command.name + " missing required key " + arg.key);
        auto converted = convert(*value, arg.type);
        if (!converted.ok()) return invalid(converted.error());
        out.set(arg.key, std::move(converted).value());
    }
    return out;
}

std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

bool dispatch_invoke(const CommandTable& table, Invocation invocation, CommandContext context,
                     const WindowExecutor& on_window) {
    const Command* command = table.find(invocation.command);
    if (!command) return false;
    if (invocation.reply) invocation.reply->set_command(command->name);
    if (command->runs_on_window()) {
        if (!on_window) return false;
        on_window([command, inv = std::move(invocation)]() mutable {
            try {
                if (auto refused = read_args_text(inv)) return inv.reply->reject(*refused);
                command->window_handler(inv.args, inv.reply);
            } catch (...) {
                inv.reply->reject(internal_error_text(command->name));
            }
        });
        return true;
    }
    if (command->mode != RunMode::Background) {
        // Off the dispatching thread, which is the window's: a terminal that takes no input or
        // a large file must never hold the window up.
        ReplyPtr reply = invocation.reply;
        auto queued = table.lane(command->mode).post([command, inv = std::move(invocation), context]() mutable {
            extract_and_run(*command, inv, context);
        });
        if (!queued.ok()) reply->reject(queued.error());
        return true;
    }
    // The table outlives every task: it is built once at start-up and never changed.
    const ReplyPtr reply = invocation.reply;
    try {
        runtime::spawn([command, inv = std::move(invocation), context]() mutable {
            extract_and_run(*command, inv, context);
        });
    } catch (const std::exception& e) {
        // No thread for the task: this one command fails, the program goes on.
        reply->reject(e.what());
    }
    return true;
}

}  // namespace tessel::bridge
