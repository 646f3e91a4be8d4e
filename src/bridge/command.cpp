/*
 * Holds extracted argument values and the table of commands. Args keeps each key as text or a
 * 16-bit number, and CommandTable keeps one command per name.
 */
#include "bridge/command.hpp"

namespace tessel::bridge {

// Expects the key to be present with a text value: the lookup is not checked against the end, and
// a number there makes std::get throw.
const std::string& Args::text(std::string_view key) const {
    return std::get<std::string>(values_.find(key)->second);
}

std::uint16_t Args::port(std::string_view key) const {
    return std::get<std::uint16_t>(values_.find(key)->second);
}

// Needs all four keys that server_keys lists.
ServerLogin Args::server() const {
    return ServerLogin{text("host"), port("port"), text("user"), text("pass")};
}

void Args::set(std::string key, std::variant<std::string, std::uint16_t> value) {
    values_.insert_or_assign(std::move(key), std::move(value));
}

std::vector<ArgSpec> server_keys(std::vector<ArgSpec> extra) {
    std::vector<ArgSpec> keys{{"host", ArgType::Text},
                              {"port", ArgType::Port},
                              {"user", ArgType::Text},
                              {"pass", ArgType::Text}};
    for (auto& k : extra) keys.push_back(std::move(k));
    return keys;
}

// The name is copied before the command is moved into the map; adding a name twice keeps the last
// command.
void CommandTable::add(Command command) {
    std::string name = command.name;
    commands_.insert_or_assign(std::move(name), std::move(command));
}

void CommandTable::add_window(std::string name, WindowHandler handler) {
    // Only window_handler is set, and runs_on_window routes by it alone.
    add(Command{std::move(name), {}, RunMode::Immediate, {}, std::move(handler)});
}

const Command* CommandTable::find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

// In ascending name order, as the map keeps them.
std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, command] : commands_) out.push_back(name);
    return out;
}

}  // namespace tessel::bridge
