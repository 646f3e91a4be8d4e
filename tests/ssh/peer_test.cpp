/*
 * Tests how SshClient::connect reports servers that misbehave. Each test runs its cases in
 * parallel with std::async, against ScriptedPeer or SlowPasswordProxy instances listening on
 * loopback ports. connect_text turns each attempt into "connected" or the client's error text,
 * which is compared exactly. The cases cover peers that stay silent, hang up, or send non-SSH
 * lines before any identification. They also cover a proxy that holds the server's answer to the
 * password past the inactivity timeout, and a server that stalls after its identification, with
 * and without the inactivity rule.
 */
#include <gtest/gtest.h>

#include <future>
#include <iostream>

#include "scripted_peer.hpp"
#include "ssh/ssh_client.hpp"
#include "support/test_sshd.hpp"
#include "support/login_gate.hpp"

namespace {
using namespace tessel;
using namespace tessel::test;
using ssh::SshClient;

// Takes the user from the shared test sshd, which the proxy forwards to; the scripted peers fail
// before any user is sent.
std::string connect_text(std::uint16_t port, const std::string& pass, bool inactivity_timeout = true) {
    const SshdInfo& s = test_sshd();
    auto client = SshClient::connect(tessel::test::test_login_gate,
                                     "127.0.0.1", port, s.user, pass, inactivity_timeout);
    return client.ok() ? "connected" : client.error();
}

TEST(ssh_peer_test, servers_that_fail_before_the_key_exchange_answer_a_clear_text) {
    ScopedDataHome data_home;
    const std::string& pass = test_sshd().password;
    struct Case {
        const char* name;
        ScriptedPeer::Script script;
        std::string error;
    };
    // Hanging up is a shutdown of our side, then reading until the client goes: closing with its
    // bytes unread would reset the connection instead.
    auto hang_up = [](int fd) {
        ::shutdown(fd, SHUT_WR);
        // Drains until recv returns 0 or an error, that is, until the client has closed its side.
        char buf[4096];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    };
    const Case cases[] = {
        {"silent after accepting", [](int, ScriptedPeer& peer) { peer.wait_stop(); },
         "The server sent no SSH identification within 15 seconds"},
        {"hangs up at once", [&](int fd, ScriptedPeer&) { hang_up(fd); }, "Socket error: disconnected"},
        {"hangs up after its identification",
         [&](int fd, ScriptedPeer&) {
             // 18 bytes is the whole identification line, CR LF included; the peer then closes
             // before any key exchange.
             send_all(fd, "SSH-2.0-Scripted\r\n", 18);
             hang_up(fd);
         },
         "Socket error: disconnected"},
        // Lines before the identification are allowed, so only the bound ends the wait.
        {"sends lines but no identification",
         [](int fd, ScriptedPeer& peer) {
             // 28 bytes: an HTTP status line and a blank line, neither of which is an SSH
             // identification.
             send_all(fd, "HTTP/1.1 400 Bad Request\r\n\r\n", 28);
             peer.wait_stop();
         },
         "The server sent no SSH identification within 15 seconds"},
    };
    // Side by side: the silent peer takes the whole identification bound.
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    std::vector<std::future<std::string>> answers;
    // Every peer and connect is started before any answer is awaited. The test therefore lasts
    // about one identification bound rather than the sum of all cases.
    for (const auto& c : cases) {
        peers.push_back(std::make_unique<ScriptedPeer>(c.script));
        answers.push_back(std::async(std::launch::async, connect_text, peers.back()->port(), pass, true));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(answers[i].get(), cases[i].error);
        // stop ends a script still in wait_stop; accepted shows the client really reached this
        // peer.
        peers[i]->stop();
        EXPECT_TRUE(peers[i]->accepted());
    }
}

TEST(ssh_peer_test, slow_password_answer_fails_only_under_the_inactivity_rule) {
    ScopedDataHome data_home;
    const SshdInfo& s = test_sshd();
    // One second past the inactivity timeout, so only a client applying that rule gives up during
    // the hold.
    const auto delay = ssh::kInactivityTimeout + std::chrono::seconds(1);
    struct Case {
        const char* name;
        bool inactivity_timeout;
        std::string answer;
    };
    const Case cases[] = {
        {"with the rule", true, "Authentication failed"},
        {"without the rule", false, "connected"},
    };
    std::vector<std::unique_ptr<SlowPasswordProxy>> proxies;
    std::vector<std::future<std::string>> answers;
    for (const auto& c : cases) {
        // Each case needs its own proxy, because a proxy's ScriptedPeer serves a single
        // connection.
        proxies.push_back(std::make_unique<SlowPasswordProxy>(s.port, delay));
        answers.push_back(std::async(std::launch::async, connect_text, proxies.back()->port(), s.password,
                                     c.inactivity_timeout));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(answers[i].get(), cases[i].answer);
    }
}

// A server that sends its identification and then nothing more: without the inactivity rule
// only the login's own time limit ends the wait.
TEST(ssh_peer_test, a_server_stalling_after_its_identification_is_given_up_on) {
    ScopedDataHome data_home;
    const std::string& pass = test_sshd().password;
    struct Case {
        const char* name;
        bool inactivity_timeout;
        std::string error;
    };
    const Case cases[] = {
        {"with the inactivity rule", true, ssh::kInactivityTimeoutText},
        {"without it", false, ssh::kLoginTimeLimitText},
    };
    // 18 bytes is the whole "SSH-2.0-Stalling" line with CR LF; after it the peer sends nothing
    // until stopped.
    const auto stall = [](int fd, ScriptedPeer& peer) {
        send_all(fd, "SSH-2.0-Stalling\r\n", 18);
        peer.wait_stop();
    };
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    std::vector<std::future<std::string>> answers;
    const auto started = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        peers.push_back(std::make_unique<ScriptedPeer>(stall));
        answers.push_back(std::async(std::launch::async, connect_text, peers.back()->port(), pass, c.inactivity_timeout));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // The bound for a hang: the login's limit, with room to spare.
        ASSERT_EQ(answers[i].wait_for(ssh::kLoginTimeLimit * 3), std::future_status::ready);
        EXPECT_EQ(answers[i].get(), cases[i].error);
        // Time is measured from the shared start of both cases and is only printed, never
        // asserted.
        std::cout << cases[i].name << ": answered after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
                  << " ms\n";
        peers[i]->stop();
    }
}

}  // namespace
