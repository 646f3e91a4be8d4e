/*
 * Tests the ssh commands through a CommandBench dispatcher. validate_ssh and run_ssh_command are
 * called with a test sshd's address and credentials, and each answer's summary text is compared
 * exactly. A second test uses its own sshd to check that validation leaves no per-connection
 * process or open session on the server, and that the runtime goes idle.
 */
#include <gtest/gtest.h>

#include "support/bridge_recorder.hpp"
#include "core/runtime.hpp"
#include "ssh/commands.hpp"
#include "support/test_sshd.hpp"

namespace {
using namespace tessel;
using namespace tessel::test;

// Builds the argument object both commands share; only the password varies, so a wrong one must
// produce the authentication error.
Json server_args(const SshdInfo& s, const std::string& pass) {
    return Json{{"host", s.host}, {"port", s.port}, {"user", s.user}, {"pass", pass}};
}

struct SshBench : CommandBench {
    // Registers the ssh commands in the bench's table, handing them the bench state's session map
    // and pool.
    SshBench() { ssh::register_commands(table, state.ssh_sessions, state.pool); }
};

TEST(ssh_command_test, validate_and_run_answer_through_the_dispatcher) {
    ScopedDataHome data_home;
    const SshdInfo& s = test_sshd();
    SshBench bench;
    // Returns a copy of the arguments with one key set, so run_ssh_command cases add "command" to
    // the shared server arguments.
    auto with = [](Json args, const char* key, Json value) {
        args[key] = std::move(value);
        return args;
    };
    struct Case {
        const char* command;
        Json args;
        std::string answer;
    };
    const Case cases[] = {
        {"validate_ssh", server_args(s, s.password), "ok: true"},
        {"validate_ssh", server_args(s, "wrong"), "error: Authentication failed"},
        {"run_ssh_command", with(server_args(s, s.password), "command", "echo hello"), "ok: \"hello\\n\""},
        {"run_ssh_command", with(server_args(s, "wrong"), "command", "echo hello"),
         "error: Authentication failed"},
        {"run_ssh_command", server_args(s, s.password),
         "error: invalid args `command` for command `run_ssh_command`: command run_ssh_command missing "
         "required key command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        EXPECT_EQ(bench.call(c.command, c.args), c.answer);
    }
}

TEST(ssh_command_test, validate_ssh_leaves_no_connection_open_on_the_server) {
    ScopedDataHome data_home;
    // A dedicated sshd, so its connection list and log hold only this test's connection.
    ExtraSshd server;
    const SshdInfo& s = server.info();
    SshBench bench;
    ASSERT_EQ(bench.call("validate_ssh", server_args(s, s.password)), "ok: true");
    // The answer comes after the client has gone: the server's per-connection process follows.
    // The check for an expired password runs one command first; once a channel has been used,
    // libssh's release closes the socket without a goodbye message, which sshd logs as closed.
    EXPECT_TRUE(wait_until([&] { return s.connection_pids().empty(); }));
    EXPECT_TRUE(wait_until([&] {
        const std::string log = s.log();
        return log.find("Disconnected from user " + s.user) != std::string::npos ||
               log.find("Connection closed by 127.0.0.1") != std::string::npos;
    })) << s.log();
    // The server must have logged the session as closed, not just the connection as gone.
    EXPECT_EQ(s.log().find("Close session: user " + s.user) != std::string::npos, true) << s.log();
    // Waits up to 5000 ms for the runtime to have no work left.
    EXPECT_TRUE(runtime::wait_idle(5000));
}

}  // namespace
