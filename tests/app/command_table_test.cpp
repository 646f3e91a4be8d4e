// The program's own command table, as the pages rely on it, and what its argument extraction
// refuses for every command.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "support/bridge_recorder.hpp"
#include "support/test_sshd.hpp"

namespace {
using namespace tessel;
using bridge::ArgType;
using bridge::RunMode;
namespace fs = std::filesystem;

// One expected command: its argument keys with their types, in the order the table must list them,
// and the run mode the table must give it.
struct Row {
    std::string name;
    std::vector<std::pair<std::string, ArgType>> keys;
    RunMode mode;
    // Keys the page may leave out, each also in `keys`.
    std::set<std::string> optional = {};
};

// Puts the four server keys first, in this order, followed by the command's own keys;
// with_server({{"path", T}}) yields host, port, user, pass, path.
std::vector<std::pair<std::string, ArgType>> with_server(std::vector<std::pair<std::string, ArgType>> extra) {
    std::vector<std::pair<std::string, ArgType>> keys{
        {"host", ArgType::Text}, {"port", ArgType::Port}, {"user", ArgType::Text}, {"pass", ArgType::Text}};
    keys.insert(keys.end(), extra.begin(), extra.end());
    return keys;
}

// Built once in a function-local static and shared by both tests below; the single-letter
// constants only shorten the rows.
const std::vector<Row>& expected_rows() {
    constexpr auto T = ArgType::Text;
    constexpr auto S = ArgType::Size;
    constexpr auto I = RunMode::Immediate;
    constexpr auto F = RunMode::Files;
    constexpr auto B = RunMode::Background;
    // connect_ssh lists its keys in full instead of calling with_server, because sessionId comes
    // before the server keys.
    static const std::vector<Row> rows = {
        {"validate_ssh", with_server({}), B},
        {"run_ssh_command", with_server({{"command", T}}), B},
        {"connect_ssh",
         {{"sessionId", T}, {"host", T}, {"port", ArgType::Port}, {"user", T}, {"pass", T}, {"cols", S}, {"rows", S}},
         B,
         {"cols", "rows"}},
        {"write_ssh", {{"sessionId", T}, {"data", ArgType::RawText}}, I},
        {"resize_ssh", {{"sessionId", T}, {"cols", S}, {"rows", S}}, I},
        {"close_ssh", {{"sessionId", T}}, I},
        {"start_local_pty", {{"sessionId", T}, {"cols", S}, {"rows", S}}, I, {"cols", "rows"}},
        {"write_local_pty", {{"sessionId", T}, {"data", ArgType::RawText}}, I},
        {"resize_local_pty", {{"sessionId", T}, {"cols", S}, {"rows", S}}, I},
        {"close_local_pty", {{"sessionId", T}}, I},
        {"local_list_dir", {{"path", T}}, F},
        {"local_read_file", {{"path", T}}, F},
        {"local_write_file", {{"path", T}, {"content", T}}, F},
        {"local_create_dir", {{"path", T}}, F},
        {"local_delete_file", {{"path", T}}, F},
        {"local_rename_file", {{"oldPath", T}, {"newPath", T}}, F},
        {"sftp_list_dir", with_server({{"path", T}}), B},
        {"sftp_read_file", with_server({{"path", T}}), B},
        {"sftp_write_file", with_server({{"path", T}, {"content", T}}), B},
        {"sftp_create_dir", with_server({{"path", T}}), B},
        {"sftp_delete_file", with_server({{"path", T}}), B},
        {"sftp_rename_file", with_server({{"oldPath", T}, {"newPath", T}}), B},
        {"sftp_to_local", with_server({{"remotePath", T}, {"localPath", T}}), B},
        {"local_to_sftp", with_server({{"localPath", T}, {"remotePath", T}}), B},
        {"start_stats_stream", with_server({{"nodeId", T}}), B},
        {"remote_convert_file", with_server({{"localPath", T}, {"format", T}}), B},
        // The media viewer's files, read where the web view asks rather than whole.
        {"local_media_open", {{"path", T}}, F},
        {"sftp_media_open", with_server({{"path", T}}), B},
        {"media_close", {{"url", T}}, F},
    };
    return rows;
}

// Readable names for failure messages; the return after the switch covers a value outside the
// enum.
const char* type_name(ArgType t) {
    switch (t) {
        case ArgType::Text: return "text";
        case ArgType::RawText: return "raw text";
        case ArgType::Port: return "port";
        case ArgType::Size: return "size";
    }
    return "?";
}

const char* mode_name(RunMode m) {
    switch (m) {
        case RunMode::Immediate: return "immediate";
        case RunMode::Files: return "files";
        case RunMode::Background: return "background";
    }
    return "?";
}

// Flattens keys and types into one string such as "path:text ", so a mismatch shows both lists in
// full, order included.
std::string describe(const std::vector<std::pair<std::string, ArgType>>& keys) {
    std::string out;
    for (const auto& [key, type] : keys) out += key + ":" + type_name(type) + " ";
    return out;
}

TEST(command_table_test, every_command_has_its_keys_in_order_and_runs_where_it_should) {
    AppState state;
    const bridge::CommandTable table = make_command_table(state);
    std::set<std::string> listed;
    for (const auto& row : expected_rows()) {
        // Tags every failure inside this iteration with the command it came from.
        SCOPED_TRACE(row.name);
        listed.insert(row.name);
        const bridge::Command* command = table.find(row.name);
        // ASSERT ends the test at the first command the table lacks, before that command is
        // dereferenced.
        ASSERT_NE(command, nullptr);
        std::vector<std::pair<std::string, ArgType>> keys;
        std::set<std::string> optional;
        for (const auto& k : command->keys) {
            keys.emplace_back(k.key, k.type);
            // A key the table marks as not required must appear in row.optional, and the two sets
            // must match exactly.
            if (!k.required) optional.insert(k.key);
        }
        EXPECT_EQ(describe(keys), describe(row.keys));
        EXPECT_EQ(optional, row.optional);
        EXPECT_EQ(std::string(mode_name(command->mode)), mode_name(row.mode));
    }
    // The reverse direction: a table entry with no row in expected_rows fails here, so adding a
    // command also needs a row.
    for (const auto& name : table.names()) EXPECT_TRUE(listed.count(name)) << name << " is not a command of the pages";
}

// A NUL would cut the text at the C boundary: "…/keep\0x" deleted as "…/keep".
TEST(command_table_test, a_nul_in_any_text_argument_is_refused_before_the_command_runs) {
    test::CommandBench bench;
    bench.table = make_command_table(bench.state);
    for (const auto& row : expected_rows()) {
        for (const auto& [bad_key, bad_type] : row.keys) {
            // RawText keys are skipped, since the terminal-write checks below expect a NUL to pass
            // through them.
            if (bad_type != ArgType::Text) continue;
            SCOPED_TRACE(row.name + " " + bad_key);
            Json args = Json::object();
            // Every other key gets a valid value, "x" for the text kinds and 22 for numbers, which
            // fits both Port and Size. That leaves the NUL key's refusal as the only one possible.
            for (const auto& [key, type] : row.keys) args[key] = type == ArgType::Text || type == ArgType::RawText ? Json("x") : Json(22);
            // The explicit length of 3 keeps the NUL inside the string; built from the plain
            // literal, it would stop at "a".
            args[bad_key] = std::string("a\0b", 3);
            EXPECT_EQ(bench.call(row.name, args),
                      "error: invalid args `" + bad_key + "` for command `" + row.name +
                          "`: invalid value: a string with a NUL character, expected a string without NUL characters");
        }
    }
    // Terminal input is passed on whole: Ctrl+Space is a NUL.
    for (const char* command : {"write_ssh", "write_local_pty"})
        EXPECT_EQ(bench.call(command, {{"sessionId", "none"}, {"data", std::string("\0", 1)}}), "ok: null") << command;

    test::ScopedTempDir dir("nul");
    fs::create_directories(dir.path() / "keep");
    std::ofstream(dir.path() / "keep" / "file") << "kept";
    // The path is the directory followed by a NUL and "x"; cut at the NUL it would name the
    // existing directory. The file surviving shows the delete never ran.
    const std::string path = (dir.path() / "keep").string() + std::string("\0x", 2);
    // rfind with position 0 checks that the answer starts with the prefix.
    EXPECT_NE(bench.call("local_delete_file", {{"path", path}}).rfind("error: invalid args `path`", 0), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.path() / "keep" / "file"));
}

// A size the pages send that no terminal can have is refused with the key and the range.
TEST(command_table_test, a_terminal_size_outside_1_to_65535_is_refused_before_the_command_runs) {
    test::CommandBench bench;
    bench.table = make_command_table(bench.state);
    const std::string range = "expected a terminal size from 1 to 65535";
    const std::vector<std::pair<Json, std::string>> values = {
        {Json(0), "invalid value: integer `0`, " + range},
        {Json(65536), "invalid value: integer `65536`, " + range},
        {Json(-3), "invalid value: integer `-3`, " + range},
        {Json(80.5), "invalid type: floating point `80.5`, " + range},
        {Json("80"), "invalid type: string \"80\", " + range},
        {Json(nullptr), "invalid type: null, " + range},
    };
    // Each command gets every key except cols, which the loop sets to each bad value;
    // connect_ssh's port 1 never matters because extraction fails first.
    const std::vector<std::pair<std::string, Json>> commands = {
        {"resize_ssh", {{"sessionId", "none"}, {"rows", 24}}},
        {"resize_local_pty", {{"sessionId", "none"}, {"rows", 24}}},
        {"start_local_pty", {{"sessionId", "none"}, {"rows", 24}}},
        {"connect_ssh", {{"sessionId", "none"}, {"host", "127.0.0.1"}, {"port", 1}, {"user", "u"}, {"pass", "p"}, {"rows", 24}}},
    };
    for (const auto& [name, base] : commands) {
        for (const auto& [value, error] : values) {
            SCOPED_TRACE(name + " " + value.dump());
            Json args = base;
            args["cols"] = value;
            // Every bad cols value is reported with the key, the command and the shared range
            // wording, the same way for all four commands.
            EXPECT_EQ(bench.call(name, args), "error: invalid args `cols` for command `" + name + "`: " + error);
        }
    }
    // The resize commands need both; the start commands take neither or each on its own.
    EXPECT_EQ(bench.call("resize_ssh", {{"sessionId", "none"}, {"cols", 80}}),
              "error: invalid args `rows` for command `resize_ssh`: command resize_ssh missing required key rows");
    // The range edges 1 and 65535 pass extraction, and the call answers "ok: null" even for the
    // unknown session "none".
    EXPECT_EQ(bench.call("resize_local_pty", {{"sessionId", "none"}, {"cols", 1}, {"rows", 65535}}), "ok: null");
}

}  // namespace
