// The program for users whose login shell is not bash: sshd hands every command to that shell,
// which must still run the tools tab's actions and give their exit status back.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "form_support.hpp"
#include "monitor/remote_convert.hpp"
#include "ssh/connection_pool.hpp"
#include "support/temp_dir.hpp"

namespace tessel::test::forms {
namespace {

namespace fs = std::filesystem;

// Made by the sshd_login_shells fixture, one per shell (start.sh's TESSEL_SSHD_SHELL_USERS).
const char* const kShells[] = {"bash", "dash", "zsh", "fish", "busybox", "mksh", "ksh93", "tcsh", "csh"};

// The server's programs the actions call stand in from a folder every user can read: `sudo`
// says what it was asked, or fails as told; `pm2` knows no process.
// In /tmp, which the test users reach (the build tree may sit in a private folder).
struct StandIns {
    fs::path dir;
    StandIns() {
        std::string templ = "/tmp/tessel-stand-ins-XXXXXX";
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        dir = templ;
        ::chmod(dir.c_str(), 0755);
        const auto sudo = dir / "sudo";
        std::ofstream(sudo) << "#!/bin/sh\n"
                               "if [ -n \"$SUDO_FAILS\" ]; then echo 'sudo: a password is required' >&2; exit \"$SUDO_FAILS\"; fi\n"
                               "echo \"[sudo $*]\"\n";
        ::chmod(sudo.c_str(), 0755);
        const auto pm2 = dir / "pm2";
        std::ofstream(pm2) << "#!/bin/sh\necho '[]'\n";
        ::chmod(pm2.c_str(), 0755);
    }
    ~StandIns() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;
    // Lines ahead of the page's text: the text reaches sh as it is, so this is plain sh too.
    std::string prefix(bool sudo_fails) const {
        return "PATH=" + dir.string() + ":/usr/local/bin:/usr/bin:/bin; export PATH\n" +
               (sudo_fails ? "SUDO_FAILS=5; export SUDO_FAILS\n" : "");
    }
};

// Every command of the tools tab as the page sends it (the page's own code, run by node).
Json page_commands() {
    const std::string out = command_output("node " + shell_quote(TESSEL_WRAPPED_ACTIONS_SCRIPT) + " " +
                                           shell_quote(TESSEL_UI_DIR));
    return Json::parse(out, nullptr, false);
}

// "[noise]__tessel_started\n<output>\n__tessel_exit_status=<n>\n" read back as the page reads it.
struct Outcome {
    bool started = false;
    std::string output;
    int status = -1;  // -1: the end was never seen
};
Outcome outcome(const std::string& summary) {
    const Json answer = Json::parse(summary.substr(summary.find(' ') + 1), nullptr, false);
    if (summary.rfind("ok: ", 0) != 0 || !answer.is_string()) return {false, summary, -1};
    std::string text = answer.get<std::string>();
    const std::string start = "__tessel_started\n";
    const auto begin = text.find(start);
    if (begin == std::string::npos) return {false, text, -1};
    text = text.substr(begin + start.size());
    const std::string mark = "\n__tessel_exit_status=";
    const auto at = text.rfind(mark);
    if (at == std::string::npos || text.back() != '\n') return {true, text, -1};
    return {true, text.substr(0, at), std::stoi(text.substr(at + mark.size()))};
}

// A file in the server's /tmp that belongs to `user`, so that nothing but the user's rights
// keep the program from removing it.
struct ServerFile {
    fs::path path;
    ServerFile(const fs::path& where, const std::string& user, const std::string& bytes) : path(where) {
        std::ofstream(path, std::ios::binary) << bytes;
        const std::string cmd = "chown " + shell_quote(user) + " " + shell_quote(path.string());
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("chown failed");
    }
    ~ServerFile() {
        std::error_code ec;
        fs::remove(path, ec);
    }
    ServerFile(const ServerFile&) = delete;
    ServerFile& operator=(const ServerFile&) = delete;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(login_shells_test, every_tools_action_and_read_and_the_first_operations_work_under_each_login_shell) {
    ScopedDataHome data_home;
    const SshdInfo s = form_server("login_shells");
    const Json commands = page_commands();
    ASSERT_TRUE(commands.is_object() && commands["actions"].size() == 7 && commands["reads"].size() == 5) << commands;
    StandIns stand_ins;
    std::map<std::string, std::string> first_reads;  // the first shell's answers, which every other must give

    for (const char* shell : kShells) {
        SCOPED_TRACE(shell);
        const std::string user = s.user + "-" + shell;
        FormBench bench(s, user);
        const std::string home = "/home/" + user;

        EXPECT_EQ(bench.run("validate_ssh"), "ok: true");
        EXPECT_EQ(bench.run("run_ssh_command", {{"command", "echo hi"}}), "ok: \"hi\\n\"");
        // What csh reads as history and fish as escapes, and a newline inside quotes.
        EXPECT_EQ(bench.run("run_ssh_command", {{"command", "printf '%s|' 'wow!' \"a\\\\b\" 'two\nlines' \"$((6*7))\""}}),
                  "ok: \"wow!|a\\\\b|two\\nlines|42|\"");
        EXPECT_EQ(bench.run("sftp_list_dir", {{"path", home}}).rfind("ok: [", 0), 0u);
        ASSERT_EQ(bench.open_shell("tab"), "ok: null");
        // What the terminal echoes differs from what the command prints, in every shell.
        EXPECT_TRUE(bench.shell_says("tab", "echo shell-ok | tr a-z A-Z\n", "SHELL-OK"));
        EXPECT_EQ(bench.call("close_ssh", {{"sessionId", "tab"}}), "ok: null");

        const Json sample = bench.stats_sample();
        ASSERT_TRUE(sample.is_object());
        EXPECT_NE(sample["cpu"], "0.00%") << sample;
        EXPECT_NE(sample["uptime"], "Desconocido") << sample;
        EXPECT_NE(sample["os"], "Linux") << sample;
        EXPECT_FALSE(sample.contains("refused")) << sample;

        for (const auto& action : commands["actions"]) {
            const std::string key = action["key"];
            SCOPED_TRACE(key);
            const std::string command = action["command"];
            const Outcome ran = outcome(bench.run("run_ssh_command", {{"command", stand_ins.prefix(false) + command}}));
            EXPECT_TRUE(ran.started) << ran.output;
            EXPECT_EQ(ran.status, 0) << ran.output;
            if (key == "disk")
                EXPECT_NE(ran.output.find(" libres de "), std::string::npos) << ran.output;
            else
                EXPECT_EQ(ran.output.rfind("[sudo ", 0), 0u) << ran.output;
            if (key == "disk") continue;  // no sudo in it
            const Outcome refused = outcome(bench.run("run_ssh_command", {{"command", stand_ins.prefix(true) + command}}));
            EXPECT_EQ(refused.status, 5) << refused.output;
            EXPECT_NE(refused.output.find("sudo: a password is required"), std::string::npos) << refused.output;
        }

        for (const auto& read : commands["reads"]) {
            const std::string key = read["key"];
            SCOPED_TRACE(key);
            const Outcome ran = outcome(bench.run("run_ssh_command", {{"command", stand_ins.prefix(false) + read["command"].get<std::string>()}}));
            ASSERT_TRUE(ran.started) << ran.output;
            EXPECT_EQ(ran.status, 0) << ran.output;
            // Sockets and accounts come and go with other tests; the rest is the same for everyone.
            if (key == "ports") {
                EXPECT_NE(ran.output.find(":" + std::to_string(s.port) + " "), std::string::npos) << ran.output;
                continue;
            }
            if (key == "users") {
                EXPECT_NE(ran.output.find(user + "\n"), std::string::npos) << ran.output;
                continue;
            }
            if (key == "pm2") {
                EXPECT_EQ(ran.output, "[]\n");
            }
            const auto first = first_reads.emplace(key, ran.output).first;
            EXPECT_EQ(ran.output, first->second);
        }

        // The conversion's look at its result's place, both ways: a zip made here comes home and
        // is cleaned up; beside a result that was there before, nothing is taken or removed.
        TempDir local("shells-convert");
        const std::string name = std::string("notes-") + shell + "-" + std::to_string(::getpid()) + ".txt";
        std::ofstream(local.path() / name) << "notes of " << shell << "\n";
        const fs::path local_zip = local.path() / (name + ".zip");
        EXPECT_EQ(bench.run("remote_convert_file", {{"localPath", (local.path() / name).string()}, {"format", "zip"}}),
                  "ok: " + Json(local_zip.string()).dump());
        EXPECT_EQ(read_file(local_zip).rfind("PK", 0), 0u);
        EXPECT_FALSE(fs::exists("/tmp/" + name));
        EXPECT_FALSE(fs::exists("/tmp/converted_" + name + ".zip"));

        const std::string clip = std::string("clip-") + shell + "-" + std::to_string(::getpid()) + ".txt";
        std::ofstream(local.path() / clip) << "not a sound\n";
        const ServerFile earlier("/tmp/converted_" + clip + ".mp3", user, "an earlier result");
        EXPECT_EQ(bench.run("remote_convert_file", {{"localPath", (local.path() / clip).string()}, {"format", "mp3"}}),
                  "error: " + monitor::stale_result_text(earlier.path.string()));
        EXPECT_EQ(read_file(earlier.path), "an earlier result");
        EXPECT_FALSE(fs::exists(local.path() / (clip + ".mp3")));
        EXPECT_FALSE(fs::exists("/tmp/" + clip));
        bench.state.pool.close_idle();
    }
}

}  // namespace
}  // namespace tessel::test::forms
