// What a user does first, against servers set up as distributions and hardening guides ship
// them: a stock Debian server's limits, a login that only PAM's password prompt takes
// (PasswordAuthentication no), MaxSessions 2 and MaxStartups 3:30:10.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "form_support.hpp"
#include "ssh/connection_pool.hpp"
#include "ssh/startup_gate.hpp"

namespace tessel::test::forms {
namespace {

using namespace std::chrono_literals;

// Each search restarts one past the last hit, so overlapping matches count: "aa" in "aaa" gives 2.
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The text is JSON-encoded, so a newline is written as the two characters backslash and n, as the
// dispatcher's answer shows it.
std::string ok_string(const std::string& text) { return "ok: " + Json(text).dump(); }

struct Form {
    const char* name;
    // Checked in the server's log as "<login_logged> for <user>".
    const char* login_logged;  // how sshd logs our login
};

// gtest prints a failing parameter as its form name.
void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }

class server_forms_test : public ::testing::TestWithParam<Form> {};

TEST_P(server_forms_test, every_first_operation_and_bursts_beside_a_shell_answer_right) {
    ScopedDataHome data_home;
    const Form form = GetParam();
    FormBench bench(form_server(form.name), form_server(form.name).user);
    const SshdInfo& s = bench.server;
    const std::string mark = "form-mark-" + std::to_string(::getpid());
    // The file name includes the pid, and the expected listing holds only this one-byte file.
    std::ofstream(std::filesystem::path(s.scratch) / mark) << "x";
    const std::string listing = "ok: [{\"name\":\"" + mark + "\",\"is_dir\":false,\"size\":1}]";

    EXPECT_EQ(bench.run("validate_ssh"), "ok: true");
    // Only pass is overridden, so host, port and user stay right and only the password is wrong.
    EXPECT_EQ(bench.call("validate_ssh", bench.args({}, "not-the-password")), "error: Authentication failed");
    EXPECT_EQ(bench.run("run_ssh_command", {{"command", "echo hi"}}), ok_string("hi\n"));
    EXPECT_EQ(bench.run("sftp_list_dir", {{"path", s.scratch}}), listing);
    ASSERT_EQ(bench.open_shell("tab"), "ok: null");
    // The arithmetic makes "shell-42" appear only once the shell computes it; the echo of the
    // input would show "$((6*7))" instead.
    EXPECT_TRUE(bench.shell_says("tab", "echo shell-$((6*7))\n", "shell-42"));

    const Json sample = bench.stats_sample();
    ASSERT_TRUE(sample.is_object()) << "no sample";
    EXPECT_NE(sample["cpu"], "0.00%") << sample;
    EXPECT_EQ(sample["disk"].get<std::string>().back(), '%') << sample;
    EXPECT_NE(sample["uptime"], "Desconocido") << sample;
    EXPECT_NE(sample["os"], "Linux") << sample;

    // The tools tab's and the file browser's bursts while the terminal stays open.
    std::vector<std::pair<std::string, Json>> calls;
    for (int i = 0; i < 6; ++i) calls.emplace_back("run_ssh_command", Json{{"command", "echo " + std::to_string(i)}});
    for (int i = 0; i < 10; ++i) calls.emplace_back("sftp_list_dir", Json{{"path", s.scratch}});
    const auto got = bench.burst(calls);
    // burst answers in call order: indices 0 to 5 are the commands and 6 to 15 are the listings.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], ok_string(std::to_string(i) + "\n")) << "command " << i;
    for (int i = 6; i < 16; ++i) EXPECT_EQ(got[i], listing) << "listing " << i - 6;
    // The terminal opened before the burst must still answer after it.
    EXPECT_TRUE(bench.shell_says("tab", "echo still-$((6*7))\n", "still-42"));

    // Credential checks log in afresh, all at the server's door at once.
    std::vector<std::pair<std::string, Json>> checks(8, {"validate_ssh", Json::object()});
    for (const auto& answer : bench.burst(checks)) EXPECT_EQ(answer, "ok: true");

    EXPECT_EQ(bench.call("close_ssh", {{"sessionId", "tab"}}), "ok: null");
    bench.state.pool.close_idle();
    const std::string log = s.log();
    // At least one login of this form's method must be logged; pam_prompt expects "Accepted
    // keyboard-interactive/pam for <user>".
    EXPECT_GT(count_of(log, std::string(form.login_logged) + " for " + s.user), 0u) << log;
    std::filesystem::remove(std::filesystem::path(s.scratch) / mark);
}

// The name generator uses each form's name as the test's suffix.
INSTANTIATE_TEST_SUITE_P(forms, server_forms_test,
                         ::testing::Values(Form{"stock", "Accepted password"},
                                           Form{"pam_prompt", "Accepted keyboard-interactive/pam"},
                                           Form{"pam_password", "Accepted password"},
                                           Form{"max_sessions", "Accepted password"},
                                           Form{"max_startups", "Accepted password"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tessel::test::forms
