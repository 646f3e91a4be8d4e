// Accounts as users have them: one that allows SFTP only (chrooted), one whose forced command
// prints a line and exits, a .bashrc that greets, a password that has expired, a server that
// has nothing but BusyBox, and a server whose only key exchange libssh 0.10 lacks. What the
// server says is what the user reads.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "files/base64.hpp"
#include "form_support.hpp"
#include "monitor/remote_convert.hpp"
#include "ssh/connection_pool.hpp"
#include "ssh/ssh_client.hpp"
#include "support/temp_dir.hpp"

namespace tessel::test::forms {
namespace {

namespace fs = std::filesystem;
using files::base64_encode;

// These build the forms that bench.run answers are compared against: "ok: " followed by the dumped
// JSON, so a text answer appears quoted and escaped.
std::string ok_string(const std::string& text) { return "ok: " + Json(text).dump(); }
std::string error_string(const std::string& text) { return "error: " + text; }

// An account whose server prints one fixed line for any command instead of running it.
struct Refusing {
    const char* kind;
    const char* said;  // what the server prints for any command
};

TEST(accounts_test, an_account_that_runs_no_commands_is_told_as_the_server_said_and_its_files_still_work) {
    ScopedDataHome data_home;
    const SshdInfo s = form_server("login_shells");
    const Refusing accounts[] = {{"sftponly", "This service allows sftp connections only."},
                                 {"forced", "This account only runs its backup job."}};
    for (const auto& account : accounts) {
        SCOPED_TRACE(account.kind);
        const std::string user = s.user + "-" + account.kind;
        FormBench bench(s, user);
        // validate_ssh succeeds even though the account runs no commands. run_ssh_command answers
        // the server's line, with its newline, as ordinary output.
        EXPECT_EQ(bench.run("validate_ssh"), "ok: true");
        EXPECT_EQ(bench.run("run_ssh_command", {{"command", "echo hi"}}), ok_string(std::string(account.said) + "\n"));

        const Json sample = bench.stats_sample();
        ASSERT_TRUE(sample.is_object()) << "no sample";
        // The stats sample carries the server's line under "refused" instead of figures.
        EXPECT_EQ(sample.value("refused", Json()), account.said) << sample;

        TempDir local("accounts");
        std::ofstream(local.path() / "clip.txt") << "x\n";
        const std::string result = "/tmp/converted_clip.txt.mp3";
        // The conversion fails with the text unchecked_place_text builds from the remote result
        // path and the server's line, and no converted file appears locally.
        EXPECT_EQ(bench.run("remote_convert_file", {{"localPath", (local.path() / "clip.txt").string()}, {"format", "mp3"}}),
                  error_string(monitor::unchecked_place_text(result, account.said)));
        EXPECT_FALSE(fs::exists(local.path() / "clip.txt.mp3"));
        // This account's pooled connections are closed before the next turn of the loop.
        bench.state.pool.close_idle();
    }

    // The chrooted account browses and writes its own folder as before.
    FormBench sftp(s, s.user + "-sftponly");
    const std::string name = "note-" + std::to_string(::getpid()) + ".txt";
    EXPECT_EQ(sftp.run("sftp_write_file", {{"path", "/upload/" + name}, {"content", base64_encode("chrooted\n")}}), "ok: null");
    EXPECT_EQ(sftp.run("sftp_read_file", {{"path", "/upload/" + name}}), ok_string(base64_encode("chrooted\n")));
    EXPECT_NE(sftp.run("sftp_list_dir", {{"path", "/"}}).find("\"name\":\"upload\",\"is_dir\":true"), std::string::npos);
    EXPECT_EQ(sftp.run("sftp_delete_file", {{"path", "/upload/" + name}}), "ok: null");
    sftp.state.pool.close_idle();
}

TEST(accounts_test, a_login_that_greets_keeps_its_words_out_of_answers_and_sftp_says_why_it_cannot_start) {
    ScopedDataHome data_home;
    const SshdInfo s = form_server("login_shells");
    FormBench bench(s, s.user + "-noisy");
    EXPECT_EQ(bench.run("validate_ssh"), "ok: true");
    // "Welc", the greeting's first four bytes, read as a packet length.
    const std::string listed = bench.run("sftp_list_dir", {{"path", "/tmp"}});
    // rfind with position 0 checks that the answer starts with this text. The message gives the
    // size limit and the first bytes, and says what the remote shell must do.
    EXPECT_EQ(listed.rfind("error: Bad message: the server sent a packet of 1466264675 bytes (limit 262144). It begins with "
                           "the text \"Welc\": the remote shell must print nothing for non-interactive sessions",
                           0),
              0u)
        << listed;
    const Json sample = bench.stats_sample();
    ASSERT_TRUE(sample.is_object()) << "no sample";
    // The greeting is not taken for a refusal: the sample still carries figures.
    EXPECT_FALSE(sample.contains("refused")) << sample;
    // ram and cpu are plain numbers, with either a dot or a comma as the separator.
    for (const char* figure : {"ram", "cpu"}) {
        const std::string value = sample[figure];
        EXPECT_TRUE(!value.empty() && value.find_first_not_of("0123456789.,") == std::string::npos) << sample;
    }
    EXPECT_EQ(sample["disk"].get<std::string>().back(), '%') << sample;
    bench.state.pool.close_idle();
}

TEST(accounts_test, a_busybox_server_gives_its_load_average_and_no_uptime) {
    ScopedDataHome data_home;
    const SshdInfo s = form_server("login_shells");
    FormBench bench(s, s.user + "-bbsystem");
    // This confirms that the account's top really is BusyBox.
    EXPECT_EQ(bench.run("run_ssh_command", {{"command", "readlink -f \"$(command -v top)\""}}), ok_string("/usr/bin/busybox\n"));
    const Json sample = bench.stats_sample();
    ASSERT_TRUE(sample.is_object()) << "no sample";
    std::ifstream loadavg("/proc/loadavg");
    double now = 0;
    // The server runs on this same machine, so its cpu figure is compared with the local
    // one-minute load.
    loadavg >> now;
    const std::string cpu = sample["cpu"];
    ASSERT_TRUE(!cpu.empty() && cpu.find_first_not_of("0123456789.") == std::string::npos) << sample;
    // The allowed gap grows with the load; at a load of 2.0, for example, it is ±1.5.
    EXPECT_NEAR(std::stod(cpu), now, 1.0 + now / 4) << sample;
    // With no uptime available, the sample holds the fixed placeholder text.
    EXPECT_EQ(sample["uptime"], "Desconocido") << sample;
    EXPECT_NE(sample["os"], "Linux") << sample;
    bench.state.pool.close_idle();
}

// PAM asks for the new password during the login (keyboard-interactive), or sshd lets a password
// login in and refuses every session without a terminal.
TEST(accounts_test, an_expired_password_is_named_as_such) {
    ScopedDataHome data_home;
    // Every command, and opening a shell, must answer exactly this text.
    const std::string expired = ssh::kPasswordExpired;
    {
        SCOPED_TRACE("keyboard-interactive");
        const SshdInfo s = form_server("pam_prompt");
        FormBench bench(s, s.user + "-expired");
        EXPECT_EQ(bench.run("validate_ssh"), error_string(expired));
        EXPECT_EQ(bench.run("run_ssh_command", {{"command", "echo hi"}}), error_string(expired));
        EXPECT_EQ(bench.run("sftp_list_dir", {{"path", "/tmp"}}), error_string(expired));
        EXPECT_EQ(bench.open_shell("tab"), error_string(expired));
    }
    {
        SCOPED_TRACE("password");
        const SshdInfo s = form_server("pam_password");
        FormBench bench(s, s.user + "-expired");
        EXPECT_EQ(bench.run("validate_ssh"), error_string(expired));
        EXPECT_EQ(bench.run("run_ssh_command", {{"command", "echo hi"}}), error_string(expired));
        EXPECT_EQ(bench.run("sftp_list_dir", {{"path", "/tmp"}}), error_string(expired));
        // With a terminal sshd lets the user change it, as OpenSSH's ssh shows.
        ASSERT_EQ(bench.open_shell("tab"), "ok: null");
        // With a terminal, the password change starts in the shell's output instead of being
        // refused.
        EXPECT_TRUE(bench.events.wait_for_text(ssh::ssh_event_name("tab"), "Current password"));
        EXPECT_EQ(bench.call("close_ssh", {{"sessionId", "tab"}}), "ok: null");
        bench.state.pool.close_idle();
    }
}

TEST(accounts_test, a_server_whose_only_key_exchange_the_library_lacks_is_told_what_it_offers) {
    ScopedDataHome data_home;
    const SshdInfo s = form_server("sntrup_only");
    FormBench bench(s, s.user);
    const std::string answer = bench.run("validate_ssh");
    // The answer must start with this text; the library's version follows it.
    EXPECT_EQ(answer.rfind("error: The server offers only key exchange methods that this program's SSH library (libssh ", 0), 0u)
        << answer;
    // After the version, the message names the only method the server offers and what a build
    // needs in order to reach it.
    EXPECT_NE(answer.find(") does not have: sntrup761x25519-sha512@openssh.com. Reaching this server needs a build with a "
                          "newer libssh"),
              std::string::npos)
        << answer;
}

}  // namespace
}  // namespace tessel::test::forms
