/*
 * Tests SshClient against real sshd servers: connect's answers, run_command's merged output, the
 * inactivity rule, host keys in the known-hosts store, output limits, channel failures and broken
 * stores. Each test opens a ScopedDataHome, and the known-hosts store lives under it; the
 * broken-store test builds its stores there. Tests that count connections, stop a server or need
 * particular settings start an ExtraSshd of their own, while the rest share test_sshd(). Outcomes
 * are compared as single strings, "ok: " plus the output or the error text, so a failing case
 * shows everything it answered.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "ssh/known_hosts.hpp"
#include "ssh/ssh_client.hpp"
#include "support/test_sshd.hpp"
#include "support/login_gate.hpp"

namespace {
using namespace tessel;
using namespace tessel::test;
using ssh::SshClient;

TEST(ssh_client_test, connect_answers_the_client_or_the_failure_text) {
    ScopedDataHome data_home;
    const SshdInfo& s = test_sshd();
    // This server takes no password, so even the right password fails with the same text as a
    // wrong one.
    ExtraSshd pubkey_only({"PasswordAuthentication no"});
    struct Case {
        const char* name;
        std::string host;
        std::uint16_t port;
        std::string pass;
        // The exact text is compared, so a change in the wording of a library or system message
        // fails the case.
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
        auto client = SshClient::connect(tessel::test::test_login_gate, c.host, c.port, s.user, c.pass);
        // For cases that should connect only ok() is checked, and the error is printed if it is
        // not.
        if (c.error.empty())
            EXPECT_TRUE(client.ok()) << client.error();
        else
            EXPECT_EQ(client.ok() ? "connected" : client.error(), c.error);
    }
}

TEST(ssh_client_test, run_command_answers_both_streams_in_order) {
    ScopedDataHome data_home;
    const SshdInfo& s = test_sshd();
    // One client runs every case in turn, so the connection must stay usable after each command,
    // including the one that exits with status 3.
    auto client = SshClient::connect(tessel::test::test_login_gate, s.host, s.port, s.user, s.password);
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
        // The shell exits (and its exit status is sent) while a child still writes.
        {"(sleep 0.5; echo late) & echo early", "early\nlate\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto out = client->run_command(c.command);
        // ASSERT stops at the first failure, because later cases depend on the same connection.
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(*out, c.output);
    }
}

}  // namespace

namespace {

// Counts entries of /proc/self/fd. The iterator's own descriptor is included in every count, so it
// cancels out between two counts.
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
        auto client = tessel::ssh::SshClient::connect(tessel::test::test_login_gate,
                                                      s.host, s.port, s.user, s.password);
        ASSERT_TRUE(client.ok()) << client.error();
        // Exactly one server process is serving this client while it is open.
        EXPECT_EQ(s.connection_pids().size(), 1u);
        // The live client holds at least its socket.
        EXPECT_GT(open_fds(), before);
    }
    // Once the scope ends, destroying the client has already closed every descriptor it opened on
    // this side.
    EXPECT_EQ(open_fds(), before);
    // The server side ends on its own time, so this polls.
    EXPECT_TRUE(wait_until([&] { return s.connection_pids().empty(); }));
}

}  // namespace

namespace {
using namespace tessel;
using namespace tessel::test;
using ssh::SshClient;

TEST(ssh_client_test, inactivity_rule_ends_quiet_connections_only_when_asked_for) {
    ScopedDataHome data_home;
    const SshdInfo& s = test_sshd();
    // Half a second past the rule's timeout, so a connection kept quiet this long has surely
    // passed it.
    const auto quiet = ssh::kInactivityTimeout + std::chrono::milliseconds(500);
    struct Case {
        const char* name;
        bool inactivity_timeout;
        bool pause_first;  // stay quiet before running the command
        std::string command;
        std::string answer;
    };
    // The rule ends a connection only when it was asked for; a command still answers ok with the
    // output it gave before the connection went quiet, so "after" is lost.
    const Case cases[] = {
        {"quiet connection with the rule", true, true, "echo x", "error: Channel send error"},
        {"quiet connection without the rule", false, true, "echo x", "ok: x\n"},
        {"command reading input, of which it is given none", true, false, "cat", "ok: "},
        {"command quiet for longer than the rule", true, false, "echo before; sleep 7; echo after",
         "ok: before\n"},
    };
    // The cases share one wait of the rule's length.
    std::vector<std::future<std::string>> answers;
    for (const auto& c : cases) {
        // Every case runs on its own thread, so the pauses overlap and the test waits about one
        // rule length in total. c refers into cases, which outlives every future.
        answers.push_back(std::async(std::launch::async, [&] {
            auto client = SshClient::connect(tessel::test::test_login_gate,
                                             s.host, s.port, s.user, s.password, c.inactivity_timeout);
            if (!client.ok()) return "connect: " + client.error();
            if (c.pause_first) std::this_thread::sleep_for(quiet);
            auto out = client->run_command(c.command);
            return out.ok() ? "ok: " + *out : "error: " + out.error();
        }));
    }
    // get() blocks until that case's thread is done, and results are checked in case order.
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(answers[i].get(), cases[i].answer);
    }
}

TEST(ssh_client_test, host_keys_are_recorded_per_name_and_port_and_a_changed_key_is_refused) {
    ScopedDataHome data_home;
    std::uint16_t port = 0;
    {
        // The port this server got is kept so that a second server can take the same one.
        ExtraSshd first({}, {.port = 0, .fresh_host_key = true});
        const SshdInfo& s = first.info();
        port = s.port;
        auto client = SshClient::connect(tessel::test::test_login_gate, s.host, s.port, s.user, s.password);
        ASSERT_TRUE(client.ok()) << client.error();
        const std::string store = read_text_file(ssh::known_hosts_path());
        // Entries have the form "[host]:port type key", keyed by the host as it was given.
        EXPECT_NE(store.find("[127.0.0.1]:" + std::to_string(port) + " ssh-ed25519 "), std::string::npos) << store;
    }
    // Another server, another key, on the same address and port.
    ExtraSshd second({}, {.port = port, .fresh_host_key = true});
    const SshdInfo& s = second.info();
    struct Case {
        const char* name;
        std::string host;
        bool connects;
    };
    const Case cases[] = {
        {"same name and port, another key", "127.0.0.1", false},
        {"the same server under another name", "localhost", true},
        {"that name again, now recorded", "localhost", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = SshClient::connect(tessel::test::test_login_gate, c.host, s.port, s.user, s.password);
        if (c.connects) {
            EXPECT_TRUE(client.ok()) << client.error();
        } else {
            ASSERT_FALSE(client.ok());
            EXPECT_NE(client.error().find("host key of 127.0.0.1:" + std::to_string(port) + " has changed"),
                      std::string::npos)
                << client.error();
        }
    }
    // The refused attempt never got as far as a password.
    const std::string log = s.log();
    std::size_t accepted = 0;
    for (auto pos = log.find("Accepted password"); pos != std::string::npos; pos = log.find("Accepted password", pos + 1))
        ++accepted;
    // Only the two localhost cases logged in, and the refused case sent no password at all, so
    // there is no failed-password line either.
    EXPECT_EQ(accepted, 2u) << log;
    EXPECT_EQ(log.find("Failed password"), std::string::npos) << log;
}

// A server recorded with one key that later offers a key of a type libssh prefers (an ed25519
// key added next to an ECDSA or RSA one) is still the same server.
TEST(ssh_client_test, a_recorded_key_type_is_asked_for_first_and_a_changed_key_still_refused) {
    ScopedDataHome data_home;
    ScopedTempDir keys("host-keys");
    // Writes a key pair without a passphrase into the temporary folder and returns the private
    // key's path; the public key sits beside it with ".pub".
    const auto keygen = [&](const std::string& type, const std::string& file) {
        const std::string path = (keys.path() / file).string();
        const std::string cmd = "ssh-keygen -q -t " + type + " -N '' -C hostkeys-test -f " + shell_quote(path) +
                                " >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return path;
    };
    const std::string ed25519 = keygen("ed25519", "ed25519"), ecdsa = keygen("ecdsa", "ecdsa"),
                      rsa = keygen("rsa", "rsa"), other_ecdsa = keygen("ecdsa", "other_ecdsa"),
                      other_rsa = keygen("rsa", "other_rsa");
    // The server offers three host keys of three types.
    ExtraSshd both({"HostKey " + sshd_config_word(ed25519), "HostKey " + sshd_config_word(ecdsa),
                    "HostKey " + sshd_config_word(rsa)});
    const SshdInfo& s = both.info();
    // The store's name for a host on a port other than the default.
    const std::string name = "[127.0.0.1]:" + std::to_string(s.port);
    // "type base64" of a public key file.
    const auto public_key = [](const std::string& key) {
        std::istringstream fields(read_text_file(key + ".pub"));
        std::string type, base64;
        fields >> type >> base64;
        return type + " " + base64;
    };
    struct Case {
        const char* name;
        std::string recorded;
        bool connects;
    };
    const Case cases[] = {
        {"recorded ed25519", public_key(ed25519), true},
        {"recorded ecdsa, the server also offers ed25519", public_key(ecdsa), true},
        {"recorded rsa, the server also offers ed25519 and ecdsa", public_key(rsa), true},
        {"recorded another ecdsa key", public_key(other_ecdsa), false},
        {"recorded another rsa key", public_key(other_rsa), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string store = ssh::known_hosts_path();
        std::filesystem::create_directories(std::filesystem::path(store).parent_path());
        // The store is rewritten before each case so that it holds only that case's one entry.
        std::ofstream(store, std::ios::trunc) << name << " " << c.recorded << "\n";
        auto client = SshClient::connect(tessel::test::test_login_gate, s.host, s.port, s.user, s.password);
        if (c.connects) {
            EXPECT_TRUE(client.ok()) << client.error();
            // Accepted as the same key: nothing new recorded.
            EXPECT_EQ(read_text_file(store), name + " " + c.recorded + "\n");
        } else {
            ASSERT_FALSE(client.ok());
            // A different key of a recorded type is refused, even though the server also offers
            // keys of other types.
            EXPECT_NE(client.error().find("has changed"), std::string::npos) << client.error();
        }
    }
}

TEST(ssh_client_test, run_command_output_is_bounded_and_large_output_flows) {
    ScopedDataHome data_home;
    const SshdInfo& s = test_sshd();
    auto client = SshClient::connect(tessel::test::test_login_gate, s.host, s.port, s.user, s.password);
    ASSERT_TRUE(client.ok()) << client.error();
    // More than libssh's receive window, so the window must be reopened as the output is taken.
    auto big = client->run_command("head -c 8000000 /dev/zero | tr '\\0' a", 8000000);
    ASSERT_TRUE(big.ok()) << big.error();
    EXPECT_EQ(big->size(), 8000000u);
    EXPECT_EQ(big->find_first_not_of('a'), std::string::npos);

    // A connection of its own: under a sanitizer on a busy machine, taking in the 8 MB above
    // can keep this thread away from the first connection for longer than the inactivity rule.
    client = SshClient::connect(tessel::test::test_login_gate, s.host, s.port, s.user, s.password);
    ASSERT_TRUE(client.ok()) << client.error();
    // yes writes without end; at 100000 bytes it is stopped and answers an error instead of
    // output.
    auto endless = client->run_command("yes", 100000);
    ASSERT_FALSE(endless.ok());
    EXPECT_EQ(endless.error(), "The command's output passed the limit of 100000 bytes; it was stopped there");
    // The connection is still good for the next command.
    auto next = client->run_command("echo next");
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(*next, "next\n");
}

}  // namespace

namespace {
using namespace tessel;
using namespace tessel::test;
using ssh::SshClient;

TEST(ssh_client_test, channel_failures_answer_the_library_texts) {
    ScopedDataHome data_home;
    // MaxSessions 0 lets the login through but refuses every session channel.
    ExtraSshd no_sessions({"MaxSessions 0"});
    ExtraSshd going_away;
    struct Case {
        const char* name;
        ExtraSshd& server;
        bool stop_server_first;
        std::string error;
    };
    Case cases[] = {
        {"server refuses the channel", no_sessions, false, "Failed to open channel (ConnectFailed)"},
        {"server ended the connection", going_away, true, "Disconnected"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SshdInfo s = c.server.info();
        auto client = SshClient::connect(tessel::test::test_login_gate, s.host, s.port, s.user, s.password);
        ASSERT_TRUE(client.ok()) << client.error();
        // The server is stopped after connecting, so the first command meets a connection that has
        // already ended.
        if (c.stop_server_first) c.server.stop();
        auto out = client->run_command("echo hi");
        EXPECT_EQ(out.ok() ? "ok: " + *out : out.error(), c.error);
        // Once the connection is known to have ended, nothing more can be handed to it.
        if (c.stop_server_first) {
            auto again = client->run_command("echo hi");
            // The second attempt fails earlier, at sending, and with another text than the first
            // one.
            EXPECT_EQ(again.ok() ? "ok: " + *again : again.error(), "Channel send error");
        }
    }
}

}  // namespace

namespace {
using namespace tessel;
using namespace tessel::test;
using ssh::SshClient;

// A store that cannot be trusted is never taken as empty: the connection is refused after the
// key exchange, before a password has gone out.
TEST(ssh_client_test, a_known_hosts_store_that_cannot_be_read_or_written_refuses_the_connection) {
    // One server serves every case, and each case gets a data home of its own.
    ExtraSshd server;
    const SshdInfo& s = server.info();
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& data_home)> make;
        std::string error_part;
    };
    namespace fs = std::filesystem;
    const Case cases[] = {
        {"the store is a folder", [](const fs::path& home) { fs::create_directories(home / "com.quarnel.tessel" / "known_hosts"); },
         "Could not check the host key of 127.0.0.1:"},
        {"the store is a named pipe",
         [](const fs::path& home) {
             fs::create_directories(home / "com.quarnel.tessel");
             ASSERT_EQ(::mkfifo((home / "com.quarnel.tessel" / "known_hosts").c_str(), 0600), 0);
         },
         "Could not check the host key of 127.0.0.1:"},
        {"its folder is a file", [](const fs::path& home) { std::ofstream(home / "com.quarnel.tessel") << "x"; },
         "Could not check the host key of 127.0.0.1:"},
        // Readable (nothing there yet), but no file can be made in it, not even by root.
        {"a new host cannot be recorded",
         [](const fs::path& home) { fs::create_directory_symlink("/proc", home / "com.quarnel.tessel"); },
         "Could not record the host key of 127.0.0.1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedDataHome data_home;
        // The store is broken inside the fresh data home before connect reads it.
        c.make(data_home.path());
        auto client = SshClient::connect(tessel::test::test_login_gate, s.host, s.port, s.user, s.password);
        ASSERT_FALSE(client.ok());
        EXPECT_NE(client.error().find(c.error_part), std::string::npos) << client.error();
    }
    const std::string log = s.log();
    // No case reached password authentication on the server, because each was refused after the
    // key exchange.
    EXPECT_EQ(log.find("password for"), std::string::npos) << log;
    // The same server is fine with a store that works.
    ScopedDataHome data_home;
    auto client = SshClient::connect(tessel::test::test_login_gate, s.host, s.port, s.user, s.password);
    EXPECT_TRUE(client.ok()) << client.error();
}

}  // namespace
