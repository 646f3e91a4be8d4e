// Servers that stop answering or die in the middle of a transfer, through the real dispatcher:
// the copy fails with a clear text, the destination never appears (the copy goes under a
// temporary name beside it until whole), and the program holds no more threads or descriptors
// than before and goes on working.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "app/commands.hpp"
#include "pattern.hpp"
#include "remote_scratch.hpp"
#include "support/bridge_recorder.hpp"
#include "ssh/connection_pool.hpp"
#include "support/process_figures.hpp"
#include "test_util.hpp"

namespace tessel::sftp::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::AnswerRecorder;
using test::ExtraSshd;
using test::ProcessFigures;
using test::ScopedDataHome;
using test::SshdInfo;

struct Bench : test::CommandBench {
    Bench() { table = make_command_table(state); }
    static Json args(const SshdInfo& s, Json extra) {
        Json a{{"host", s.host}, {"port", s.port}, {"user", s.user}, {"pass", s.password}};
        for (auto& [k, v] : extra.items()) a[k] = v;
        return a;
    }
};

std::uint64_t size_of(const std::string& path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

TEST(transfer_fault_test, a_server_that_stops_answering_mid_transfer_fails_the_copy_and_leaves_nothing_running) {
    ScopedDataHome data_home;
    TempDir local;
    write_local(local / "src", random_bytes(8 << 20, 11));
    const std::uint64_t remote_size = 64 << 20;
    // The fake answers the first READs or WRITEs and then nothing, and makes its marker file at
    // that moment: each answer is timed from its own server's silence, not from the start (the
    // logins and the first requests take seconds of their own on a loaded machine). On a quiet
    // connection the 5-second inactivity rule ends it; a server that keeps the connection busy
    // with its own keep-alives leaves it to the 10-second request time-out.
    TempDir marks;
    fs::permissions(marks.path(), fs::perms::all);  // the fake runs as the test user
    const auto fake = [&](const std::string& name) {
        return std::string("Subsystem sftp ") + FAKE_SFTP_SERVER + " stall " + (marks / name);
    };
    ExtraSshd quiet_up({fake("quiet-up")});
    ExtraSshd quiet_down({fake("quiet-down")});
    ExtraSshd chatty_up({fake("chatty-up"), "ClientAliveInterval 1"});
    ExtraSshd chatty_down({fake("chatty-down"), "ClientAliveInterval 1"});
    Bench bench;
    ASSERT_EQ(bench.call("sftp_list_dir", Bench::args(quiet_up.info(), {{"path", "/"}})).rfind("ok: [", 0), 0u);
    // Kept connections are the pool's, not leftovers: the figures are taken without them.
    bench.state.pool.close_idle();
    const auto before = test::settled_figures();

    struct Case {
        const ExtraSshd& server;
        std::string marker;
        std::string command;
        Json args;
        std::string answer;
        seconds rule;
        std::string local_destination;  // must not appear, nor its temporary file stay
    };
    const std::string pattern_path = "pattern:" + std::to_string(remote_size);
    const std::vector<Case> cases = {
        {quiet_up, marks / "quiet-up", "local_to_sftp", {{"localPath", local / "src"}, {"remotePath", "up"}},
         "error: I/O: Inactivity timeout", seconds(5), ""},
        {quiet_down, marks / "quiet-down", "sftp_to_local",
         {{"remotePath", pattern_path}, {"localPath", local / "down-quiet"}}, "error: I/O: Inactivity timeout",
         seconds(5), local / "down-quiet"},
        {chatty_up, marks / "chatty-up", "local_to_sftp", {{"localPath", local / "src"}, {"remotePath", "up"}},
         "error: Timeout", seconds(10), ""},
        {chatty_down, marks / "chatty-down", "sftp_to_local",
         {{"remotePath", pattern_path}, {"localPath", local / "down-chatty"}}, "error: Timeout", seconds(10),
         local / "down-chatty"},
    };
    std::vector<std::unique_ptr<AnswerRecorder>> answers;
    const auto t0 = steady_clock::now();
    for (const auto& c : cases) {
        answers.push_back(std::make_unique<AnswerRecorder>());
        bench.start(c.command, Bench::args(c.server.info(), c.args), *answers.back());
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.command + " " + c.args.dump());
        ASSERT_TRUE(answers[i]->wait(seconds(60))) << "no answer";
        EXPECT_EQ(answers[i]->summary(), c.answer);
        ASSERT_TRUE(fs::exists(c.marker)) << "the server never stopped answering";
        const auto silent_since =
            steady_clock::now() - (fs::file_time_type::clock::now() - fs::last_write_time(c.marker));
        // Not before its rule: from the start, as a request waiting in the server's queue was
        // sent before the server read it and made its marker.
        EXPECT_GE(answers[i]->at() - t0, c.rule);
        // Late by less than a doubled rule would be, with room for a loaded machine: from the
        // marker, as the silence cannot have started later.
        EXPECT_LT(answers[i]->at() - silent_since, c.rule + seconds(3));
        if (!c.local_destination.empty()) {
            EXPECT_FALSE(fs::exists(c.local_destination));
            EXPECT_EQ(temporary_beside(c.local_destination), "");
        }
    }

    EXPECT_TRUE(runtime::wait_idle(5000));
    bench.state.pool.close_idle();
    const auto after = test::settled_figures();
    EXPECT_EQ(after.threads, before.threads) << "before: " << before << "; after: " << after;
    EXPECT_EQ(after.fds, before.fds) << "before: " << before << "; after: " << after;
    for (const ExtraSshd* server : {&quiet_up, &quiet_down, &chatty_up, &chatty_down})
        EXPECT_TRUE(test::wait_until([&] { return server->info().connection_pids().empty(); }));
    EXPECT_EQ(bench.call("sftp_list_dir", Bench::args(quiet_up.info(), {{"path", "/"}})).rfind("ok: [", 0), 0u);
}

TEST(transfer_fault_test, an_sshd_killed_mid_transfer_fails_the_copy_leaves_the_target_alone_and_the_program_goes_on) {
    ScopedDataHome data_home;
    ExtraSshd server;
    RemoteScratch dir(server.info());
    TempDir local;
    // A random head and a long run of zeros: big enough that the kill lands mid-copy, cheap
    // to make, and any byte out of place still shows.
    const std::uint64_t head_size = 8 << 20, size = 512ull << 20;
    const std::string head = random_bytes(head_size, 21);
    for (const std::string& path : {local / "src", dir / "src"}) {
        write_local(path, head);
        fs::resize_file(path, size);
    }
    dir.give(dir / "src");
    Bench bench;
    ASSERT_EQ(bench.call("sftp_list_dir", Bench::args(server.info(), {{"path", dir.path()}})).rfind("ok: [", 0), 0u);
    // Kept connections are the pool's, not leftovers: the figures are taken without them.
    bench.state.pool.close_idle();
    const auto before = test::settled_figures();

    struct Case {
        std::string command;
        Json args;
        std::string destination;
    };
    const std::vector<Case> cases = {
        {"local_to_sftp", {{"localPath", local / "src"}, {"remotePath", dir / "up"}}, dir / "up"},
        {"sftp_to_local", {{"remotePath", dir / "src"}, {"localPath", local / "down"}}, local / "down"},
    };
    const std::uint64_t kill_at = 2 << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        AnswerRecorder answer;
        bench.start(c.command, Bench::args(server.info(), c.args), answer);
        ASSERT_TRUE(test::wait_until([&] { return size_of(temporary_beside(c.destination)) >= kill_at; }, seconds(30)))
            << "the copy did not start";
        const std::string temp = temporary_beside(c.destination);
        // Every process serving the connection (the privileged monitor, the user's session
        // holding the socket, sftp-server), as a crash or an OOM kill would take them.
        for (pid_t pid : test::serving_pids(server.info())) ::kill(pid, SIGKILL);
        const auto killed = steady_clock::now();
        ASSERT_TRUE(answer.wait(seconds(30))) << "no answer";
        EXPECT_LT(steady_clock::now() - killed, seconds(4)) << "the end of the connection was not seen at once";
        // A reset when the dying server had unread bytes (the usual case mid-copy), else an
        // orderly end of stream; a write made after the reset came in, before any read saw it,
        // is told by the kernel as a broken pipe (a download sends its READs all along).
        const std::string text = answer.summary();
        EXPECT_TRUE(text == "error: I/O: Socket error: Connection reset by peer" ||
                    text == "error: I/O: Socket error: Broken pipe" ||
                    text == "error: I/O: Socket error: disconnected")
            << text;

        // The target never appears. A download's temporary file is removed; an upload's stays
        // on the server, which can no longer be asked to remove it. An upload goes in pieces
        // written side by side, so that file may hold a later piece's bytes before an earlier
        // piece has reached them: every byte is the source's, or a hole not written yet (zero).
        EXPECT_FALSE(fs::exists(c.destination));
        if (c.command == "sftp_to_local") {
            EXPECT_FALSE(fs::exists(temp));
            continue;
        }
        ASSERT_TRUE(test::wait_until([&] { return !test::file_held_open(temp); }));
        const std::string left = read_local(temp);
        EXPECT_GE(left.size(), kill_at);
        EXPECT_LT(left.size(), size);
        const std::size_t head_part = std::min<std::size_t>(left.size(), head_size);
        std::size_t out_of_place = 0;
        for (std::size_t i = 0; i < head_part; ++i) out_of_place += left[i] != head[i] && left[i] != 0;
        EXPECT_EQ(out_of_place, 0u);
        EXPECT_TRUE(std::all_of(left.begin() + static_cast<std::ptrdiff_t>(head_part), left.end(),
                                [](char ch) { return ch == 0; }));
    }

    EXPECT_TRUE(runtime::wait_idle(5000));
    bench.state.pool.close_idle();
    const auto after = test::settled_figures();
    EXPECT_EQ(after.threads, before.threads) << "before: " << before << "; after: " << after;
    EXPECT_EQ(after.fds, before.fds) << "before: " << before << "; after: " << after;

    // Only the connections were killed: the server takes a new one and a whole copy.
    write_local(local / "head", head);
    EXPECT_EQ(bench.call("local_to_sftp", Bench::args(server.info(), {{"localPath", local / "head"},
                                                                       {"remotePath", dir / "again"}})),
              "ok: null");
    EXPECT_TRUE(read_local(dir / "again") == head);
}

}  // namespace
}  // namespace tessel::sftp::testing
