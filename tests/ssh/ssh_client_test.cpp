#include <gtest/gtest.h>

#include "ssh/ssh_client.hpp"
#include "support/test_sshd.hpp"

namespace {
using namespace tessel;
using namespace tessel::test;
using ssh::SshClient;

TEST(ssh_client_test, connect_answers_the_client_or_the_failure_text) {
    ScopedDataHome data_home;
    const SshdInfo& s = test_sshd();
    ExtraSshd pubkey_only({"PasswordAuthentication no"});
    struct Case {
        const char* name;
        std::string host;
        std::uint16_t port;
        std::string pass;
        std::string error;  // empty: connects
    };
    const Case cases[] = {
        {"right password", s.host, s.port, s.password, ""},
        {"wrong password", s.host, s.port, s.password + "x", "Authentication failed"},
        {"public-key-only server", pubkey_only.info().host, pubkey_only.info().port, s.password,
         "Authentication failed"},
        {"host name resolved", "localhost", s.port, s.password, ""},
        {"closed port", "127.0.0.1", 1, s.password, "Connection refused (os error 111)"},
        {"unknown host name", "no-such-host.invalid", 22, s.password,
         "failed to lookup address information: Name or service not known"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = SshClient::connect(c.host, c.port, s.user, c.pass);
        if (c.error.empty())
            EXPECT_TRUE(client.ok()) << client.error();
        else
            EXPECT_EQ(client.ok() ? "connected" : client.error(), c.error);
    }
}

TEST(ssh_client_test, run_command_answers_both_streams_in_order) {
    ScopedDataHome data_home;
    const SshdInfo& s = test_sshd();
    auto client = SshClient::connect(s.host, s.port, s.user, s.password);
    ASSERT_TRUE(client.ok()) << client.error();
    struct Case {
        std::string command;
        std::string output;
    };
    const Case cases[] = {
        {"echo hi", "hi\n"},
        {"echo out; sleep 0.2; echo err >&2; sleep 0.2; echo out2", "out\nerr\nout2\n"},
        {"echo failing; exit 3", "failing\n"},
        {"printf 'a\\377b'", "a\xEF\xBF\xBD" "b"},
        {"printf '\\303'; sleep 0.2; printf '\\261'", "\xC3\xB1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto out = client->run_command(c.command);
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(*out, c.output);
    }
}

}  // namespace

namespace {

std::size_t open_fds() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(ssh_client_test, released_client_closes_its_socket_on_both_sides) {
    ScopedDataHome data_home;
    ExtraSshd server;  // of its own, so its connection count is this test's alone
    const SshdInfo& s = server.info();
    const std::size_t before = open_fds();
    {
        auto client = tessel::ssh::SshClient::connect(s.host, s.port, s.user, s.password);
        ASSERT_TRUE(client.ok()) << client.error();
        EXPECT_EQ(s.connection_pids().size(), 1u);
        EXPECT_GT(open_fds(), before);
    }
    EXPECT_EQ(open_fds(), before);
    EXPECT_TRUE(wait_until([&] { return s.connection_pids().empty(); }));
}

}  // namespace
