// The connections the program keeps per server, against an sshd with OpenSSH's stock limits
// (MaxStartups 10:30:100, MaxSessions 10), as real servers have them.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "remote_scratch.hpp"
#include "sftp/commands.hpp"
#include "support/bridge_recorder.hpp"
#include "ssh/commands.hpp"
#include "ssh/connection_pool.hpp"
#include "support/test_sshd.hpp"
#include "support/login_gate.hpp"

namespace tessel::sftp::testing {
namespace {

using namespace std::chrono;
using test::ExtraSshd;
using test::ScopedDataHome;

const std::vector<std::string> kStockLimits = {"MaxStartups 10:30:100", "MaxSessions 10"};

struct Bench : test::CommandBench {
    explicit Bench(const test::SshdInfo& s) : server(s) {
        register_commands(table, state.pool);
        ssh::register_commands(table, state.ssh_sessions, state.pool);
    }
    Json args(Json extra) const {
        Json a{{"host", server.host}, {"port", server.port}, {"user", server.user}, {"pass", server.password}};
        for (auto& [k, v] : extra.items()) a[k] = v;
        return a;
    }
    std::string run(const std::string& command, Json extra) { return call(command, args(std::move(extra))); }
    // Starts every call at once and answers their summaries in order.
    std::vector<std::string> burst(const std::vector<std::pair<std::string, Json>>& calls) {
        std::vector<std::unique_ptr<test::AnswerRecorder>> answers;
        for (const auto& [command, extra] : calls) {
            answers.push_back(std::make_unique<test::AnswerRecorder>());
            start(command, args(extra), *answers.back());
        }
        std::vector<std::string> out;
        for (auto& a : answers) out.push_back(a->wait(seconds(120)) ? a->summary() : "no answer");
        return out;
    }
    ServerLogin key() const { return {server.host, server.port, server.user, server.password}; }
    const test::SshdInfo& server;
};

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

std::size_t logins(const test::SshdInfo& s) { return count_of(s.log(), "Accepted password for " + s.user); }

// Every process serving the server's connections, as a crash or an OOM kill would take them;
// answers the processes killed.
std::vector<pid_t> kill_connections(const test::SshdInfo& s) {
    std::vector<pid_t> serving = test::serving_pids(s);
    for (pid_t pid : serving) ::kill(pid, SIGKILL);
    return serving;
}

// Every one of them has exited, the users' sessions (which hold the sockets) too: a monitor can
// be gone while the session it started is still dying, its socket still open.
bool all_exited(const std::vector<pid_t>& pids) { return std::all_of(pids.begin(), pids.end(), test::exited); }

TEST(kept_connection_test, bursts_against_stock_limits_all_answer_right) {
    ScopedDataHome data_home;
    ExtraSshd stock(kStockLimits);
    Bench bench(stock.info());
    RemoteScratch dir(stock.info());
    std::ofstream(dir / "one") << "1";
    dir.give(dir / "one");
    const std::string listing = R"(ok: [{"name":"one","is_dir":false,"size":1}])";

    struct Case {
        const char* what;
        std::string command;
        std::function<Json(int)> extra;
        std::function<std::string(int)> answer;
        int count;
    };
    const std::vector<Case> cases = {
        {"listings", "sftp_list_dir", [&](int) { return Json{{"path", dir.path()}}; },
         [&](int) { return listing; }, 24},
        {"one-shot commands", "run_ssh_command",
         [](int i) { return Json{{"command", "echo " + std::to_string(i)}}; },
         [](int i) { return "ok: \"" + std::to_string(i) + "\\n\""; }, 12},
        // Each of these logs in afresh: only the turns taken at the server's door keep them from
        // being reset past its MaxStartups.
        {"credential checks", "validate_ssh", [](int) { return Json::object(); },
         [](int) { return std::string("ok: true"); }, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bench.state.pool.close_idle();
        std::vector<std::pair<std::string, Json>> calls;
        for (int i = 0; i < c.count; ++i) calls.emplace_back(c.command, c.extra(i));
        const auto got = bench.burst(calls);
        for (int i = 0; i < c.count; ++i) EXPECT_EQ(got[i], c.answer(i)) << "call " << i;
    }
    // A burst past MaxStartups shows as the server's "drop connection" (and as a reset in a
    // command's answer, which the rows above would show). A reset in the server's log is our own
    // close of a kept connection whose last messages were never read, and means nothing here.
    const std::string log = stock.info().log();
    EXPECT_EQ(log.find("drop connection"), std::string::npos) << log;
}

TEST(kept_connection_test, one_login_serves_a_tab_a_tools_refresh_and_ten_folder_clicks) {
    ScopedDataHome data_home;
    ExtraSshd stock(kStockLimits);
    const auto& s = stock.info();
    Bench bench(s);
    RemoteScratch dir(s);
    for (int i = 0; i < 10; ++i) {
        std::filesystem::create_directory(dir / ("d" + std::to_string(i)));
        dir.give(dir / ("d" + std::to_string(i)));
    }

    // The SFTP tab opens on the folder.
    ASSERT_EQ(bench.run("sftp_list_dir", {{"path", dir.path()}}).rfind("ok: [", 0), 0u);
    // The tools tab's refresh: the process-manager steps one after another, the ports beside them.
    std::vector<std::pair<std::string, Json>> refresh = {
        {"run_ssh_command", {{"command", "pm2 jlist"}}},
        {"run_ssh_command", {{"command", "ss -tulpn | tail -n +2"}}},
    };
    for (const auto& got : bench.burst(refresh)) EXPECT_EQ(got.rfind("ok: ", 0), 0u) << got;
    for (const char* step : {"sudo ss -tulnp || ss -tulnp", "awk '/server_name/' /etc/nginx/sites-enabled/* 2>/dev/null || true"})
        EXPECT_EQ(bench.run("run_ssh_command", {{"command", step}}).rfind("ok: ", 0), 0u);
    // Ten folder clicks.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(bench.run("sftp_list_dir", {{"path", dir / ("d" + std::to_string(i))}}), "ok: []");
    EXPECT_EQ(logins(s), 1u) << s.log();
    EXPECT_EQ(bench.state.pool.connections(bench.key()), 1u);

    // A credential check proves the password now: a login of its own, which it does not keep.
    EXPECT_EQ(bench.run("validate_ssh", Json::object()), "ok: true");
    EXPECT_EQ(logins(s), 2u);
    EXPECT_TRUE(test::wait_until([&] { return s.connection_pids().size() == 1; }));
    EXPECT_EQ(bench.state.pool.connections(bench.key()), 1u);
    bench.state.pool.close_idle();
    EXPECT_TRUE(test::wait_until([&] { return s.connection_pids().empty(); }));
}

TEST(kept_connection_test, a_kept_connection_killed_on_the_server_is_replaced_and_a_cut_command_is_not_repeated) {
    ScopedDataHome data_home;
    ExtraSshd stock(kStockLimits);
    const auto& s = stock.info();
    Bench bench(s);
    RemoteScratch dir(s);

    struct Step {
        std::string command;
        Json extra;
        std::string answer;
    };
    const std::vector<Step> steps = {
        {"run_ssh_command", {{"command", "echo again"}}, "ok: \"again\\n\""},
        {"sftp_list_dir", {{"path", dir.path()}}, "ok: []"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        ASSERT_EQ(bench.run(step.command, step.extra), step.answer);
        const std::size_t before = logins(s);
        const std::vector<pid_t> killed = kill_connections(s);
        ASSERT_TRUE(test::wait_until([&] { return all_exited(killed) && s.connection_pids().empty(); }));
        // The page never sees the connection that went: the next call logs in again.
        EXPECT_EQ(bench.run(step.command, step.extra), step.answer);
        EXPECT_EQ(logins(s), before + 1);
    }

    // A command that has started when its connection goes answers what it printed, once.
    const std::string marker = dir / "runs";
    test::AnswerRecorder answer;
    bench.start("run_ssh_command",
                bench.args({{"command", "echo started; echo run >> '" + marker + "'; sleep 60"}}), answer);
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(marker); }, seconds(30)));
    kill_connections(s);
    ASSERT_TRUE(answer.wait(seconds(30)));
    EXPECT_EQ(answer.summary(), "ok: \"started\\n\"");
    EXPECT_EQ(test::read_text_file(marker), "run\n");
    EXPECT_EQ(bench.run("run_ssh_command", {{"command", "cat '" + marker + "'"}}), "ok: \"run\\n\"");
}

// The server's side of the kept connection killed, again and again (sshd restarted, a network
// change): each time the folder click and the command after it get their right answers on a new
// login, never the dead connection's reset.
TEST(kept_connection_test, a_kept_connection_killed_twenty_times_in_a_row_never_answers_a_reset) {
    ScopedDataHome data_home;
    ExtraSshd stock(kStockLimits);
    const auto& s = stock.info();
    Bench bench(s);
    RemoteScratch dir(s);
    ASSERT_EQ(bench.run("sftp_list_dir", {{"path", dir.path()}}), "ok: []");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<pid_t> serving = kill_connections(s);
        ASSERT_FALSE(serving.empty());
        ASSERT_TRUE(test::wait_until([&] { return all_exited(serving); }));
        EXPECT_EQ(bench.run("sftp_list_dir", {{"path", dir.path()}}), "ok: []");
        EXPECT_EQ(bench.run("run_ssh_command", {{"command", "echo " + std::to_string(round)}}),
                  "ok: \"" + std::to_string(round) + "\\n\"");
    }
    EXPECT_EQ(bench.state.pool.connections(bench.key()), 1u);
}

// A split upload takes its further channels on the connection it already holds, never past
// the connection's channel bound (the server's MaxSessions), and never on another login.
TEST(kept_connection_test, further_channels_come_from_the_same_connection_within_its_bound) {
    ScopedDataHome data_home;
    ExtraSshd stock(kStockLimits);
    const auto& s = stock.info();
    const ServerLogin key{s.host, s.port, s.user, s.password};
    ssh::ConnectionPool pool(test::test_login_gate, {3, seconds(30)});
    auto first = pool.lease(key);
    ASSERT_TRUE(first.ok()) << first.error();
    auto second = first->another_channel();
    auto third = first->another_channel();
    ASSERT_TRUE(second && third);
    EXPECT_FALSE(first->another_channel()) << "a fourth channel past a bound of three";
    for (auto* lease : {&*first, &*second, &*third}) {
        auto channel = lease->client().open_channel();
        EXPECT_TRUE(channel.ok()) << channel.error();
    }
    second.reset();
    EXPECT_TRUE(first->another_channel()) << "a channel given back is free again";
    EXPECT_EQ(pool.connections(key), 1u);
    EXPECT_EQ(logins(s), 1u) << s.log();
    first->retire();
    EXPECT_FALSE(first->another_channel()) << "a retired connection takes no further work";
}

// Giving a lease back may need the thread that closes idle connections, and runs in the lease's
// destructor. A system that can start no thread (a stack larger than the address space makes
// every start fail, as an exhausted system would) must not end the program there: the
// connection, which nothing would watch, is closed instead of kept.
TEST(kept_connection_test, a_lease_given_back_when_no_thread_can_start_closes_its_connection) {
    ScopedDataHome data_home;
    const auto& s = test::test_sshd();
    const ServerLogin key{s.host, s.port, s.user, s.password};
    ssh::ConnectionPool pool(test::test_login_gate, {8, seconds(30)});
    auto lease = pool.lease(key);
    ASSERT_TRUE(lease.ok()) << lease.error();
    ASSERT_FALSE(pool.reaper_running());
    pthread_attr_t original;
    ASSERT_EQ(pthread_getattr_default_np(&original), 0);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 50), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    { auto given_back = std::move(lease).value(); }
    ASSERT_EQ(pthread_setattr_default_np(&original), 0);
    EXPECT_EQ(pool.connections(key), 0u) << "not kept, since nothing would close it";
    EXPECT_FALSE(pool.reaper_running());

    // Once threads can be had again, connections are kept and watched as before.
    {
        auto again = pool.lease(key);
        ASSERT_TRUE(again.ok()) << again.error();
        EXPECT_FALSE(again->reused());
    }
    EXPECT_EQ(pool.connections(key), 1u);
    EXPECT_TRUE(pool.reaper_running());
    pool.stop();
}

// Whether thread `tid` of this process sleeps on a lock (the futex system call), as /proc says.
bool waits_on_a_lock(pid_t tid) {
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    syscall >> number;
    return number == SYS_futex;
}

// Looking whether a kept connection is still alive is libssh work, which waits for any other
// call on that connection. That wait must hold up only the lease of that connection: a lease to
// another server goes on meanwhile.
TEST(kept_connection_test, a_lease_waiting_on_one_connection_holds_up_no_lease_to_another_server) {
    ScopedDataHome data_home;
    const auto& s = test::test_sshd();
    const ServerLogin busy_server{s.host, s.port, s.user, s.password};
    ExtraSshd other;
    const ServerLogin other_server{other.info().host, other.info().port, other.info().user, other.info().password};
    ssh::ConnectionPool pool(test::test_login_gate, {8, seconds(30)});
    auto holder = pool.lease(busy_server);
    ASSERT_TRUE(holder.ok()) << holder.error();

    // A long call into libssh on the busy connection, as another holder's would be.
    auto in_libssh = holder->client().connection().lock();
    std::atomic<pid_t> waiting_tid{0};
    std::atomic<bool> waiting_done{false};
    std::thread waiting([&] {
        waiting_tid = static_cast<pid_t>(::syscall(SYS_gettid));
        auto lease = pool.lease(busy_server);
        EXPECT_TRUE(lease.ok()) << lease.error();
        waiting_done = true;
    });
    ASSERT_TRUE(test::wait_until([&] { return waiting_tid != 0 && waits_on_a_lock(waiting_tid); }));
    EXPECT_FALSE(waiting_done);

    auto elsewhere = std::async(std::launch::async, [&] {
        auto lease = pool.lease(other_server);
        return lease.ok() ? std::string("leased") : lease.error();
    });
    const bool answered = elsewhere.wait_for(seconds(60)) == std::future_status::ready;
    in_libssh.unlock();
    EXPECT_TRUE(answered) << "the lease to another server waited for the busy connection";
    EXPECT_EQ(elsewhere.get(), "leased");
    waiting.join();
    EXPECT_TRUE(waiting_done);
    { auto given_back = std::move(holder).value(); }
    pool.stop();
}

// At exit the crypto library frees its locks in an exit handler registered at its first use; the
// thread closing idle connections must be gone by then, or it takes a freed lock. The program
// stops its pool on its way out, before any exit handler runs.
TEST(kept_connection_test, the_thread_closing_idle_connections_ends_before_earlier_exit_handlers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static ssh::ConnectionPool* pool = nullptr;
            // Registered before the first connection, so it runs after every handler registered since.
            std::atexit([] {
                if (pool->reaper_running()) std::_Exit(3);
            });
            Bench bench(test::test_sshd());
            pool = &bench.state.pool;
            if (bench.run("run_ssh_command", {{"command", "echo hi"}}) != "ok: \"hi\\n\"") std::_Exit(4);
            if (!pool->reaper_running()) std::_Exit(5);
            pool->stop();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessel::sftp::testing
