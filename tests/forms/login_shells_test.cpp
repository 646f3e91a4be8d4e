// The program for users whose login shell is not bash: sshd hands every command to that shell,
// which must still run the tools tab's actions and give their exit status back.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "form_support.hpp"
#include "ssh/connection_pool.hpp"

namespace tessel::test::forms {
namespace {

namespace fs = std::filesystem;

// Made by the sshd_login_shells fixture, one per shell (start.sh's TESSEL_SSHD_SHELL_USERS).
const char* const kShells[] = {"bash", "dash", "zsh", "fish", "busybox"};

// The server's programs the actions call stand in from a folder every user can read: `sudo`
// says what it was asked, or fails as told.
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
    }
    ~StandIns() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;
    // `env` is a program, so the same prefix reads the same in every shell.
    std::string prefix(bool sudo_fails) const {
        return "env PATH=" + dir.string() + ":/usr/local/bin:/usr/bin:/bin" +
               (sudo_fails ? " SUDO_FAILS=5 " : " ");
    }
};

// Every quick action as the page sends it (the page's own code, run by node).
Json wrapped_actions() {
    const std::string out = command_output("node " + shell_quote(TESSEL_WRAPPED_ACTIONS_SCRIPT) + " " +
                                           shell_quote(TESSEL_UI_DIR));
    return Json::parse(out, nullptr, false);
}

// "<output>\n__tessel_exit_status=<n>\n" read back as the page reads it.
std::pair<std::string, int> outcome(const std::string& summary) {
    const Json answer = Json::parse(summary.substr(summary.find(' ') + 1), nullptr, false);
    if (summary.rfind("ok: ", 0) != 0 || !answer.is_string()) return {summary, -1};
    const std::string text = answer.get<std::string>();
    const std::string mark = "\n__tessel_exit_status=";
    const auto at = text.rfind(mark);
    if (at == std::string::npos || text.back() != '\n') return {text, -1};
    return {text.substr(0, at), std::stoi(text.substr(at + mark.size()))};
}

TEST(login_shells_test, every_tools_action_and_the_first_operations_work_under_each_login_shell) {
    ScopedDataHome data_home;
    const SshdInfo s = form_server("login_shells");
    const Json actions = wrapped_actions();
    ASSERT_TRUE(actions.is_array() && actions.size() == 7) << actions;
    StandIns stand_ins;

    for (const char* shell : kShells) {
        SCOPED_TRACE(shell);
        const std::string user = s.user + "-" + shell;
        FormBench bench(s, user);
        const std::string home = "/home/" + user;

        EXPECT_EQ(bench.run("validate_ssh"), "ok: true");
        EXPECT_EQ(bench.run("run_ssh_command", {{"command", "echo hi"}}), "ok: \"hi\\n\"");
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

        for (const auto& action : actions) {
            const std::string key = action["key"];
            SCOPED_TRACE(key);
            const std::string command = action["command"];
            const auto [output, status] =
                outcome(bench.run("run_ssh_command", {{"command", stand_ins.prefix(false) + command}}));
            EXPECT_EQ(status, 0) << output;
            if (key == "disk")
                EXPECT_NE(output.find(" libres de "), std::string::npos) << output;
            else
                EXPECT_EQ(output.rfind("[sudo ", 0), 0u) << output;
            if (key == "disk") continue;  // no sudo in it
            const auto [refused, refused_status] =
                outcome(bench.run("run_ssh_command", {{"command", stand_ins.prefix(true) + command}}));
            EXPECT_EQ(refused_status, 5) << refused;
            EXPECT_NE(refused.find("sudo: a password is required"), std::string::npos) << refused;
        }
        bench.state.pool.close_idle();
    }
}

}  // namespace
}  // namespace tessel::test::forms
