// A Latin-1 folder on the real test sshd: names that are not UTF-8, listed, read, written,
// renamed, deleted and transferred both ways by the names the listing gave, in the JSON text
// the page sends, as OpenSSH's sftp works on them by their bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/json_text.hpp"
#include "files/base64.hpp"
#include "remote_scratch.hpp"
#include "sftp/commands.hpp"
#include "support/bridge_recorder.hpp"
#include "support/temp_dir.hpp"

namespace tessel::sftp::testing {
namespace {

namespace fs = std::filesystem;
using test::AnswerRecorder;
using test::CommandBench;
using test::ScopedDataHome;
using test::SshdInfo;

std::string read_local(const std::string& path) { return test::read_bytes(path); }
void write_local(const std::string& path, const std::string& bytes) { test::write_bytes(path, bytes); }

// A folder as a Latin-1 server holds it: "café/" with "Straße.txt" and a name no encoding
// spells, each byte as ISO 8859-1 writes it.
const std::string kFolder = "caf\xE9";
const std::string kLatin1 = "Stra\xDF" "e.txt";
const std::string kBad = "bad-\xFF\xFE";

void make_latin1_folder(const RemoteScratch& dir) {
    fs::create_directory(dir / kFolder);
    dir.give(dir / kFolder);
    for (const auto& [name, content] : {std::pair{kLatin1, std::string("stra\xDF" "e")}, std::pair{kBad, std::string("bad")}}) {
        write_local(dir / (kFolder + "/" + name), content);
        dir.give(dir / (kFolder + "/" + name));
    }
}

std::vector<std::string> names_on_disk(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct TextBench : CommandBench {
    explicit TextBench(const SshdInfo& s) : server(s) { register_commands(table, state.pool); }

    // The page's text of a call: the server's keys, then members written as the page writes them.
    std::string args(const std::string& members) const {
        const Json keys{{"host", server.host}, {"port", server.port}, {"user", server.user}, {"pass", server.password}};
        std::string text = write_json_text(keys);
        text.pop_back();
        return text + "," + members + "}";
    }
    // "ok: <the answer's text as the page receives it>" or "error: <text>".
    std::string call_text(const std::string& name, const std::string& members) {
        auto answer = std::make_shared<AnswerRecorder>();
        bridge::Invocation inv{name, Json(), false, AnswerRecorder::reply_keeping(answer), args(members)};
        bridge::dispatch_invoke(table, std::move(inv), bridge::CommandContext{events});
        if (!answer->wait(std::chrono::seconds(60))) return "no answer";
        const Json value = answer->value();
        if (!answer->ok()) return "error: " + value.get<std::string>();
        return "ok: " + write_json_text(value);
    }
    const SshdInfo& server;
};

TEST(sftp_byte_names_test, a_latin1_folder_is_worked_on_by_the_names_its_listing_gave) {
    ScopedDataHome data_home;
    TextBench bench(test::test_sshd());
    RemoteScratch dir(bench.server);
    make_latin1_folder(dir);
    test::TempDir local;
    // Both folders' own paths are plain ASCII: the page's text of them is the path itself.
    ASSERT_EQ(write_json_text(Json(dir.path() + local.path().string())), "\"" + dir.path() + local.path().string() + "\"");
    const std::string r = dir.path() + "/caf\\udce9";  // the Latin-1 folder, as the page writes it
    const std::string l = local.path().string();
    auto path = [](const std::string& key, const std::string& p) { return "\"" + key + "\":\"" + p + "\""; };

    {
        const std::string listed = bench.call_text("sftp_list_dir", path("path", dir.path()));
        EXPECT_EQ(listed.rfind(R"(ok: [{"name":"caf\udce9","is_dir":true,"size":)", 0), 0u) << listed;
        // The server's order is its own: look for each entry.
        const std::string inner = bench.call_text("sftp_list_dir", path("path", r));
        EXPECT_NE(inner.find(R"({"name":"Stra\udcdfe.txt","is_dir":false,"size":6})"), std::string::npos) << inner;
        EXPECT_NE(inner.find(R"({"name":"bad-\udcff\udcfe","is_dir":false,"size":3})"), std::string::npos) << inner;
    }

    struct Step {
        std::string command;
        std::string members;
        std::string answer;
    };
    const std::string null = "ok: null";
    const std::vector<Step> steps = {
        {"sftp_read_file", path("path", r + "/Stra\\udcdfe.txt"), "ok: \"" + files::base64_encode("stra\xDF" "e") + "\""},
        {"sftp_write_file", path("path", r + "/bad-\\udcff\\udcfe") + "," + path("content", files::base64_encode("written")), null},
        {"sftp_create_dir", path("path", r + "/sub\\udcff"), null},
        {"sftp_rename_file", path("oldPath", r + "/Stra\\udcdfe.txt") + "," + path("newPath", r + "/sub\\udcff/Stra\\udcdfe.txt"), null},
        {"sftp_list_dir", path("path", r + "/sub\\udcff"), R"(ok: [{"name":"Stra\udcdfe.txt","is_dir":false,"size":6}])"},
        {"sftp_to_local", path("remotePath", r + "/bad-\\udcff\\udcfe") + "," + path("localPath", l + "/got-\\udce9"), null},
        {"local_to_sftp", path("localPath", l + "/got-\\udce9") + "," + path("remotePath", r + "/up-\\udce9"), null},
        {"sftp_delete_file", path("path", r + "/sub\\udcff/Stra\\udcdfe.txt"), null},
        {"sftp_delete_file", path("path", r + "/sub\\udcff"), null},
        // The form the listing once showed names no file on the server.
        {"sftp_read_file", path("path", r + "/bad-\xEF\xBF\xBD\xEF\xBF\xBD"), "error: No such file: No such file"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.command + " " + s.members);
        EXPECT_EQ(bench.call_text(s.command, s.members), s.answer);
    }

    // Every command reached the file it named, and nothing was made beside it.
    const std::string folder = dir / kFolder;
    EXPECT_EQ(names_on_disk(folder), (std::vector<std::string>{kBad, "up-\xE9"}));
    EXPECT_EQ(read_local(folder + "/" + kBad), "written");
    EXPECT_EQ(read_local(folder + "/up-\xE9"), "written");
    EXPECT_EQ(names_on_disk(l), (std::vector<std::string>{"got-\xE9"}));
    EXPECT_EQ(read_local(l + "/got-\xE9"), "written");

    EXPECT_EQ(bench.call_text("sftp_delete_file", path("path", r + "/bad-\\udcff\\udcfe")), null);
    EXPECT_EQ(names_on_disk(folder), (std::vector<std::string>{"up-\xE9"}));
}

}  // namespace
}  // namespace tessel::sftp::testing
