// The inactivity rule counts the server's silence, not the client's: a holder that is busy
// elsewhere for longer than the rule's 5 seconds (a slow disk, a starved machine) still finds
// what the server sent meanwhile, and the connection open.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ssh/ssh_client.hpp"
#include "support/test_sshd.hpp"
#include "support/login_gate.hpp"

namespace {
using namespace tessel;
using namespace tessel::test;
using namespace std::chrono_literals;

TEST(held_client_test, a_client_held_up_past_the_inactivity_period_still_takes_what_arrived_meanwhile) {
    ScopedDataHome data_home;
    const SshdInfo& s = test_sshd();
    auto client = ssh::SshClient::connect(tessel::test::test_login_gate, s.host, s.port, s.user, s.password);
    ASSERT_TRUE(client.ok()) << client.error();
    auto channel = client->open_channel();
    ASSERT_TRUE(channel.ok()) << channel.error();
    ASSERT_TRUE(channel->send_exec("echo early; sleep 2; echo late").ok());

    // The server speaks at once and again two seconds later; the holder looks only after six.
    std::this_thread::sleep_for(6s);
    std::string output;
    bool eof = false;
    while (auto m = channel->next_message(ssh::Clock::now() + 10s)) {
        if (m->kind == ssh::ChannelMessage::Kind::Data) output += m->bytes;
        if (m->kind == ssh::ChannelMessage::Kind::Eof) eof = true;
        if (m->kind == ssh::ChannelMessage::Kind::Close) break;
    }
    EXPECT_EQ(output, "early\nlate\n");
    EXPECT_TRUE(eof);
    EXPECT_FALSE(client->connection().end_if_dead()) << client->connection().end_text();
    // And it goes on working.
    auto next = client->run_command("echo next");
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(*next, "next\n");
}

}  // namespace
