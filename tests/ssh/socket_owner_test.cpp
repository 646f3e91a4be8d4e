// Who closes a connection's socket, and host names libssh would not take. Every close() of this
// program passes through the wrapper below, so a descriptor closed twice shows as EBADF.
#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "scripted_peer.hpp"
#include "ssh/connection.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/ssh_client.hpp"
#include "ssh/tcp_connect.hpp"
#include "support/test_sshd.hpp"
#include "support/login_gate.hpp"

namespace {
// Counts close() calls that failed with EBADF since the last reset. It is atomic because close()
// may run on any thread of this program, and the scripted peer's end is closed too.
std::atomic<int> failed_closes{0};
}

// C linkage makes this definition take the place of the C library's close for the whole program.
// Each call still reaches the next close found after this one, and its result is returned
// unchanged; the wrapper only counts.
extern "C" int close(int fd) {
    using CloseFn = int (*)(int);
    // Looked up once, on the first call. RTLD_NEXT skips this definition, so the call cannot come
    // back into the wrapper.
    static const CloseFn real = reinterpret_cast<CloseFn>(::dlsym(RTLD_NEXT, "close"));
    const int rc = real(fd);
    // Only EBADF counts, since that is how closing an already closed descriptor fails; other
    // errors, such as EINTR, are not counted as a double close.
    if (rc != 0 && errno == EBADF) failed_closes.fetch_add(1);
    return rc;
}

namespace {
using namespace tessel;
using namespace tessel::test;
using ssh::SshClient;

// Counts the entries of /proc/self/fd, one per open descriptor of this process. The iterator holds
// a descriptor of its own while it runs, so only differences between two such counts mean
// anything.
std::size_t open_fds() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Folds a result into one string, "ok: " plus the text or the bare error text, so a single
// EXPECT_EQ shows both the outcome and its text.
std::string answer(const Result<std::string>& r) { return r.ok() ? "ok: " + *r : r.error(); }

// Every case runs inside its own lambda, so all it made is destroyed before the loop compares
// descriptor counts and close failures.
TEST(ssh_socket_owner_test, every_way_a_connection_ends_closes_its_socket_once) {
    ScopedDataHome data_home;
    ExtraSshd server;
    const SshdInfo& s = server.info();
    ExtraSshd doomed;  // stopped under an open connection
    // A peer that shuts its socket down both ways as soon as it is reached, so the client loses
    // the connection before any SSH exchange.
    ScriptedPeer hangs_up([](int fd, ScriptedPeer&) { ::shutdown(fd, SHUT_RDWR); });

    struct Case {
        const char* name;
        std::function<void()> run;
        // Null where there are no sshd connection processes to wait for, because the server was
        // stopped or the peer is the scripted one.
        const SshdInfo* peer;  // whose connections must be gone afterwards
    };
    const Case cases[] = {
        {"a socket handed to a session that never started",
         [&] {
             auto fd = ssh::tcp_connect(s.host, s.port);
             ASSERT_TRUE(fd.ok()) << fd.error();
             // Adopts the connected socket into a fresh session that is never started; leaving the
             // scope must still close that socket exactly once.
             auto conn = ssh::Connection::adopt(ssh_new(), std::move(*fd), true);
             ASSERT_TRUE(conn.ok()) << conn.error();
         },
         &s},
        {"released while open",
         [&] {
             auto client = SshClient::connect(tessel::test::test_login_gate, s.host, s.port, s.user, s.password);
             ASSERT_TRUE(client.ok()) << client.error();
             EXPECT_EQ(answer(client->run_command("echo hi")), "ok: hi\n");
         },
         &s},
        {"ended by the inactivity rule",
         [&] {
             auto client = SshClient::connect(tessel::test::test_login_gate, s.host, s.port, s.user, s.password);
             ASSERT_TRUE(client.ok()) << client.error();
             // Nothing is sent while end_if_dead is polled, so within the 60 seconds only the
             // inactivity rule can end the connection.
             ASSERT_TRUE(wait_until([&] { return client->connection().end_if_dead(); }, std::chrono::seconds(60)));
             EXPECT_EQ(client->connection().end_text(), ssh::kInactivityTimeoutText);
             // Once the rule has ended the connection, a command fails at sending and does not
             // open a new one.
             EXPECT_EQ(answer(client->run_command("echo hi")), "Channel send error");
         },
         &s},
        {"ended by the server",
         [&] {
             auto client = SshClient::connect(tessel::test::test_login_gate,
                                              doomed.info().host, doomed.info().port, s.user, s.password);
             ASSERT_TRUE(client.ok()) << client.error();
             // The server is stopped with the connection still open, so the end comes from the
             // other side.
             doomed.stop();
             EXPECT_EQ(answer(client->run_command("echo hi")), "Disconnected");
         },
         nullptr},
        {"password refused",
         [&] {
             auto client = SshClient::connect(tessel::test::test_login_gate, s.host, s.port, s.user, s.password + "x");
             EXPECT_EQ(client.ok() ? "connected" : client.error(), "Authentication failed");
         },
         &s},
        {"server hangs up before the key exchange",
         [&] {
             auto client = SshClient::connect(tessel::test::test_login_gate,
                                              "127.0.0.1", hangs_up.port(), s.user, s.password);
             EXPECT_FALSE(client.ok());
             // The peer's own end of the connection is one of this program's descriptors too.
             EXPECT_TRUE(wait_until([&] { return hangs_up.served(); }));
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = open_fds();
        // Reset before each case so that a double close shows against the case that caused it.
        failed_closes = 0;
        c.run();
        EXPECT_EQ(failed_closes.load(), 0) << "a descriptor was closed twice";
        // Any descriptor the case opened and left open raises this count above the one taken
        // before the case.
        EXPECT_EQ(open_fds(), before) << "a descriptor was left open";
        if (c.peer) {
            // The server's per-connection processes exit only after they see the close, so this
            // polls instead of checking once.
            EXPECT_TRUE(wait_until([&] { return c.peer->connection_pids().empty(); }));
        }
    }
}

// Runs `body` on a thread of its own whose mount namespace sees `hosts` as /etc/hosts. The
// namespace is private to that thread, so nothing else on the machine sees the change. Answers
// why that could not be set up, or "".
std::string with_hosts_file(const std::string& hosts, const std::function<void()>& body) {
    ScopedTempDir dir("hosts");
    const auto file = dir.path() / "hosts";
    std::ofstream(file) << hosts;
    std::string setup_error;
    // setup_error and file are captured by reference; they stay valid because the thread is joined
    // before this function returns.
    std::thread t([&] {
        // Mounts are made private and recursive before the bind, so the bind cannot spread back to
        // the namespace the rest of the system uses.
        if (::unshare(CLONE_NEWNS) != 0)
            setup_error = std::string("unshare: ") + std::strerror(errno);
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            setup_error = std::string("making mounts private: ") + std::strerror(errno);
        else if (::mount(file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            setup_error = std::string("bind mount: ") + std::strerror(errno);
        else
            body();
    });
    // The function returns only after body has finished, so the temporary hosts file outlives
    // every lookup made through it.
    t.join();
    return setup_error;
}

TEST(ssh_socket_owner_test, a_name_the_resolver_takes_connects_and_keys_its_host_entry) {
    ScopedDataHome data_home;
    ExtraSshd server;
    const SshdInfo& s = server.info();
    struct Case {
        const char* name;
        std::string host;
        std::string pass;
        std::string answer;
    };
    // The second case connects under a name already recorded by the first, and the third must be
    // refused at the password and not at the host key.
    const Case cases[] = {
        {"name with an underscore", "db_server", s.password, "connected"},
        {"the same name again, now known", "db_server", s.password, "connected"},
        {"name with an underscore, wrong password", "db_server", s.password + "x", "Authentication failed"},
        {"plain name from the same file", "dbhost", s.password, "connected"},
    };
    // db_server and dbhost resolve only through this file, where both map to 127.0.0.1.
    const std::string no_hosts_file = with_hosts_file("127.0.0.1 localhost\n127.0.0.1 db_server dbhost\n", [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::size_t before = open_fds();
            {
                auto client = SshClient::connect(tessel::test::test_login_gate, c.host, s.port, s.user, c.pass);
                EXPECT_EQ(client.ok() ? "connected" : client.error(), c.answer);
                if (client.ok()) {
                    EXPECT_EQ(answer(client->run_command("echo hi")), "ok: hi\n");
                }
            }
            EXPECT_EQ(open_fds(), before) << "a descriptor was left open";
            EXPECT_TRUE(wait_until([&] { return s.connection_pids().empty(); }));
        }
    });
    // Skips instead of failing when the namespace could not be set up, because the cases then
    // never ran.
    if (!no_hosts_file.empty()) GTEST_SKIP() << "no private /etc/hosts here (" << no_hosts_file << ")";
    // Entries are keyed by the name as given, not by the address libssh was told.
    const std::string store = read_text_file(ssh::known_hosts_path());
    const std::string port = std::to_string(s.port);
    EXPECT_NE(store.find("[db_server]:" + port + " ssh-ed25519 "), std::string::npos) << store;
    EXPECT_NE(store.find("[dbhost]:" + port + " ssh-ed25519 "), std::string::npos) << store;
    // No entry names the address, so lookups go through the name the caller gave.
    EXPECT_EQ(store.find("127.0.0.1"), std::string::npos) << store;
}

}  // namespace
