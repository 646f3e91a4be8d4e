#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

#include "support/bridge_recorder.hpp"
#include "ssh/commands.hpp"
#include "ssh/shell.hpp"
#include "support/process_figures.hpp"
#include "support/test_sshd.hpp"
#include "scripted_peer.hpp"
#include "core/runtime.hpp"

namespace {
using namespace tessel;
using namespace tessel::test;

struct ShellBench : CommandBench {
    ShellBench() { ssh::register_commands(table, state.ssh_sessions, state.pool); }

    std::string connect(const std::string& id, const SshdInfo& s) {
        return call("connect_ssh", {{"sessionId", id}, {"host", s.host}, {"port", s.port}, {"user", s.user},
                                    {"pass", s.password}});
    }
    std::string write(const std::string& id, const std::string& data) {
        return call("write_ssh", {{"sessionId", id}, {"data", data}});
    }
    std::string close(const std::string& id) { return call("close_ssh", {{"sessionId", id}}); }
    std::string connect_sized(const std::string& id, const SshdInfo& s, int cols, int rows) {
        return call("connect_ssh", {{"sessionId", id}, {"host", s.host}, {"port", s.port}, {"user", s.user},
                                    {"pass", s.password}, {"cols", cols}, {"rows", rows}});
    }
    std::string resize(const std::string& id, int cols, int rows) {
        return call("resize_ssh", {{"sessionId", id}, {"cols", cols}, {"rows", rows}});
    }
    std::string output(const std::string& id) const { return events.text(ssh::ssh_event_name(id)); }
    bool wait_output(const std::string& id, const std::string& needle,
                     std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        return events.wait_for_text(ssh::ssh_event_name(id), needle, timeout);
    }
};

const std::string kReplacement = "\xEF\xBF\xBD";

std::size_t banners_in(const std::string& text) {
    std::size_t n = 0;
    for (auto at = text.find(ssh::kShellClosedBanner); at != std::string::npos;
         at = text.find(ssh::kShellClosedBanner, at + 1))
        ++n;
    return n;
}

// A process and everything it started, children first.
void kill_tree(pid_t pid) {
    for (pid_t child : child_pids(pid)) kill_tree(child);
    ::kill(pid, SIGKILL);
}

TEST(ssh_shell_test, shell_runs_in_an_80x24_xterm_and_ends_with_the_banner) {
    ScopedDataHome data_home;
    const SshdInfo& s = test_sshd();
    ShellBench bench;
    ASSERT_EQ(bench.connect("tab-1", s), "ok: null");
    EXPECT_EQ(bench.write("tab-1", "echo \"$TERM $(stty size) x$((6*7))\"\n"), "ok: null");
    EXPECT_TRUE(bench.wait_output("tab-1", "xterm-256color 24 80 x42"));

    // A character split across two messages arrives whole, and a byte that is not UTF-8 is
    // replaced.
    bench.write("tab-1", "printf 'n\\303'; sleep 0.3; printf '\\261o \\377.\\n'\n");
    EXPECT_TRUE(bench.wait_output("tab-1", "n\xC3\xB1o " + kReplacement + "."));
    EXPECT_EQ(bench.output("tab-1").find(kReplacement + kReplacement), std::string::npos);

    bench.write("tab-1", "exit 3\n");
    EXPECT_TRUE(bench.wait_output("tab-1", ssh::kShellClosedBanner));
    const auto events = bench.events.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().payload, ssh::kShellClosedBanner);
    EXPECT_EQ(std::string(ssh::kShellClosedBanner).size(), 27u);
    for (const auto& e : events) EXPECT_EQ(e.name, "ssh-data-tab-1");

    // The ended shell keeps its entry until the tab closes it; input to it is dropped.
    EXPECT_EQ(bench.state.ssh_sessions.size(), 1u);
    EXPECT_EQ(bench.write("tab-1", "echo late\n"), "ok: null");
    EXPECT_EQ(bench.close("tab-1"), "ok: null");
    EXPECT_EQ(bench.state.ssh_sessions.size(), 0u);
}

TEST(ssh_shell_test, write_and_close_answer_null_for_unknown_ids) {
    ShellBench bench;
    struct Case {
        const char* command;
        Json args;
    };
    const Case cases[] = {
        {"write_ssh", {{"sessionId", "never-opened"}, {"data", "ls\n"}}},
        {"close_ssh", {{"sessionId", "never-opened"}}},
        {"close_ssh", {{"sessionId", "never-opened"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        EXPECT_EQ(bench.call(c.command, c.args), "ok: null");
    }
    EXPECT_EQ(bench.state.ssh_sessions.size(), 0u);
    EXPECT_TRUE(bench.events.events().empty());
}

TEST(ssh_shell_test, connect_under_the_same_id_replaces_and_releases_the_old_shell) {
    ScopedDataHome data_home;
    ExtraSshd server;
    const SshdInfo& s = server.info();
    ShellBench bench;
    ASSERT_EQ(bench.connect("tab", s), "ok: null");
    bench.write("tab", "echo first-$((1+1))\n");
    ASSERT_TRUE(bench.wait_output("tab", "first-2"));
    ASSERT_EQ(s.connection_pids().size(), 1u);

    ASSERT_EQ(bench.connect("tab", s), "ok: null");
    EXPECT_EQ(bench.state.ssh_sessions.size(), 1u);
    EXPECT_TRUE(wait_until([&] { return s.connection_pids().size() == 1; }));
    bench.write("tab", "echo second-$((1+2))\n");
    EXPECT_TRUE(bench.wait_output("tab", "second-3"));

    EXPECT_EQ(bench.close("tab"), "ok: null");
    EXPECT_TRUE(wait_until([&] { return s.connection_pids().empty(); }));
}

TEST(ssh_shell_test, close_while_connecting_leaves_no_session_behind) {
    ScopedDataHome data_home;
    ExtraSshd server;
    const SshdInfo& s = server.info();
    ShellBench bench;
    AnswerRecorder answer;
    bench.start("connect_ssh",
                {{"sessionId", "late"}, {"host", s.host}, {"port", s.port}, {"user", s.user}, {"pass", s.password}},
                answer);
    // Hold the server's side of the login still, so the close surely lands mid-connect.
    std::vector<pid_t> held;
    ASSERT_TRUE(wait_until([&] { return !(held = s.connection_pids()).empty(); }));
    for (pid_t pid : held) ::kill(pid, SIGSTOP);
    EXPECT_EQ(bench.close("late"), "ok: null");
    for (pid_t pid : held) ::kill(pid, SIGCONT);

    ASSERT_TRUE(answer.wait());
    EXPECT_EQ(answer.summary(), "ok: null");
    EXPECT_EQ(bench.state.ssh_sessions.size(), 0u);
    EXPECT_TRUE(wait_until([&] { return s.connection_pids().empty(); }));
}

// A server that stalls after its identification holds a shell's login (which has no inactivity
// rule) until the login's time limit; closing the tab must end it at once: its task gone and its
// socket closed, long before that limit.
TEST(ssh_shell_test, closing_the_tab_ends_a_login_the_server_stalls) {
    ScopedDataHome data_home;
    std::atomic<bool> stalled{false}, client_gone{false};
    ScriptedPeer peer([&](int fd, ScriptedPeer& p) {
        send_all(fd, "SSH-2.0-Stalling\r\n", 18);
        char buf[4096];
        std::size_t got = 0;
        while (!p.stopping()) {
            pollfd one{fd, POLLIN, 0};
            if (::poll(&one, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                client_gone = true;
                return;
            }
            // The client's identification line and its first key-exchange packet: it now waits
            // for the server's.
            got += static_cast<std::size_t>(n);
            if (got > 64) stalled = true;
        }
    });
    const std::size_t tasks_before = runtime::live_tasks();
    ShellBench bench;
    auto answer = std::make_shared<AnswerRecorder>();
    bench.start("connect_ssh",
                {{"sessionId", "stalled"}, {"host", "127.0.0.1"}, {"port", peer.port()}, {"user", "nobody"},
                 {"pass", "x"}},
                *answer);
    ASSERT_TRUE(wait_until([&] { return stalled.load(); }));
    const auto closed_at = std::chrono::steady_clock::now();
    EXPECT_EQ(bench.close("stalled"), "ok: null");
    // The bound for a hang: well under the login's own limit, which would end it too.
    ASSERT_TRUE(answer->wait(ssh::kLoginTimeLimit / 3));
    EXPECT_EQ(answer->summary(), "ok: null");
    ASSERT_TRUE(wait_until([&] { return client_gone.load(); }, ssh::kLoginTimeLimit / 3));
    ASSERT_TRUE(wait_until([&] { return runtime::live_tasks() == tasks_before; }, ssh::kLoginTimeLimit / 3));
    std::cout << "answered " << std::chrono::duration_cast<std::chrono::milliseconds>(answer->at() - closed_at).count()
              << " ms after the close; socket and task gone "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed_at).count()
              << " ms after it\n";
    EXPECT_EQ(bench.state.ssh_sessions.size(), 0u);
}

TEST(ssh_shell_test, idle_shell_outlives_the_inactivity_rule_and_answers) {
    ScopedDataHome data_home;
    const SshdInfo& s = test_sshd();
    ShellBench bench;
    ASSERT_EQ(bench.connect("idle", s), "ok: null");
    bench.write("idle", "echo ready-$((2*2))\n");
    ASSERT_TRUE(bench.wait_output("idle", "ready-4"));
    std::this_thread::sleep_for(ssh::kInactivityTimeout + std::chrono::milliseconds(500));
    bench.write("idle", "echo still-$((3*3))\n");
    EXPECT_TRUE(bench.wait_output("idle", "still-9"));
    bench.close("idle");
}

TEST(ssh_shell_test, a_flood_waits_for_the_page_while_an_interrupt_still_reaches_the_server) {
    ScopedDataHome data_home;
    const SshdInfo& s = test_sshd();
    ShellBench bench;
    bench.events.charge_windows(true);
    const std::string event = ssh::ssh_event_name("flood");
    ASSERT_EQ(bench.connect("flood", s), "ok: null");
    bench.write("flood", "stty -echoctl; seq 1 100000000; echo not-$((1+1))\n");
    // Nothing is acknowledged: the page's share fills up and the pump stops taking output.
    ASSERT_TRUE(wait_until([&] { return bench.events.window_shut(event); }, std::chrono::seconds(60)));
    bench.write("flood", "\x03");
    bench.write("flood", "echo after-$((2+3))\n");
    // The page takes everything in from now on; what was held back comes, then the prompt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (bench.output("flood").find("after-5") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        bench.events.acknowledge_all(event);
        bench.events.wait_for_more(std::chrono::milliseconds(200));
    }
    const std::string out = bench.output("flood");
    ASSERT_NE(out.find("after-5"), std::string::npos);
    EXPECT_EQ(out.find("not-2"), std::string::npos);  // the interrupt ended the list, not seq's end
    EXPECT_LE(bench.events.most_outstanding(event), bridge::kTerminalHighMark + 64 * 1024);

    // Every line the server sent came, once and in order, up to where the interrupt cut it.
    const auto first = out.find("\r1\r\n");  // after the echoed command and the terminal's modes
    ASSERT_NE(first, std::string::npos) << Json(out.substr(0, 600)).dump();
    std::size_t at = first + 1;
    long expected = 1;
    for (;;) {
        const auto end = out.find("\r\n", at);
        if (end == std::string::npos) break;
        const std::string line = out.substr(at, end - at);
        if (line != std::to_string(expected)) break;
        ++expected;
        at = end + 2;
    }
    EXPECT_GT(expected, 10000);
    EXPECT_LT(expected, 100000000);
    // What follows the last whole line is at most the cut one, the prompt, the typed line and
    // its answer: a gap in the numbers would leave more lines of them here.
    const std::string rest = out.substr(at);
    std::size_t lines = 0;
    for (auto p = rest.find("\r\n"); p != std::string::npos; p = rest.find("\r\n", p + 2)) ++lines;
    EXPECT_LE(lines, 6u) << rest.substr(0, 400);
    EXPECT_NE(rest.find("after-5"), std::string::npos);
    bench.close("flood");
}

TEST(ssh_shell_test, a_shell_that_ends_without_its_exit_status_is_told_closed_once) {
    ScopedDataHome data_home;
    struct Case {
        const char* what;
        std::vector<std::string> server_lines;
        // Ends the session, given the bench and the server's process for this connection.
        std::function<void(ShellBench&, pid_t)> end;
    };
    const Case cases[] = {
        {"the shell killed: an exit signal, no exit status", {},
         [](ShellBench& b, pid_t) { b.write("tab", "kill -9 $$\n"); }},
        {"the server's process for the connection killed: the connection lost", {},
         [](ShellBench&, pid_t server_side) { kill_tree(server_side); }},
        {"an exit status, then the channel closed: the banner of the status alone", {},
         [](ShellBench& b, pid_t) { b.write("tab", "exit 4\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExtraSshd server(c.server_lines);
        const SshdInfo& s = server.info();
        ShellBench bench;
        ASSERT_EQ(bench.connect("tab", s), "ok: null");
        bench.write("tab", "echo ready-$((1+1))\n");
        ASSERT_TRUE(bench.wait_output("tab", "ready-2"));
        const auto pids = s.connection_pids();
        ASSERT_EQ(pids.size(), 1u);
        c.end(bench, pids.front());
        EXPECT_TRUE(bench.wait_output("tab", ssh::kShellClosedBanner, std::chrono::seconds(30)));
        // Once the pump has ended nothing more can come.
        EXPECT_TRUE(runtime::wait_idle(30'000));
        const auto events = bench.events.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().payload, ssh::kShellClosedBanner);
        EXPECT_EQ(banners_in(bench.output("tab")), 1u);
        EXPECT_EQ(bench.close("tab"), "ok: null");
    }
}

TEST(ssh_shell_test, the_pump_rests_once_a_flood_has_been_taken_in) {
    ScopedDataHome data_home;
    const SshdInfo& s = test_sshd();
    ShellBench bench;
    bench.events.charge_windows(true);
    const std::string event = ssh::ssh_event_name("rest");
    ASSERT_EQ(bench.connect("rest", s), "ok: null");
    bench.write("rest", "seq 1 1000000; echo done-$((2+2))\n");
    // Nothing is acknowledged until the window has shut, so that it opens again on the way:
    // that opening is what left a wake-up behind.
    ASSERT_TRUE(wait_until([&] { return bench.events.window_shut(event); }, std::chrono::seconds(60)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (bench.output("rest").find("done-4") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        bench.events.acknowledge_all(event);
        bench.events.wait_for_more(std::chrono::milliseconds(200));
    }
    ASSERT_NE(bench.output("rest").find("done-4"), std::string::npos);
    bench.events.acknowledge_all(event);
    // A pump that polls a wake-up nobody spends takes a core's share for the whole 5 s.
    EXPECT_LT(cpu_seconds_over(std::chrono::seconds(5)), 0.5);
    bench.write("rest", "echo awake-$((3+4))\n");
    EXPECT_TRUE(bench.wait_output("rest", "awake-7"));
    bench.close("rest");
}

TEST(ssh_shell_test, the_shell_opens_at_the_tabs_size_and_follows_each_resize) {
    ScopedDataHome data_home;
    const SshdInfo& s = test_sshd();
    ShellBench bench;
    ASSERT_EQ(bench.connect_sized("sized", s, 96, 30), "ok: null");
    bench.write("sized", "echo \"size:$(stty size):$(tput cols)x$(tput lines)\"\n");
    EXPECT_TRUE(bench.wait_output("sized", "size:30 96:96x30")) << bench.output("sized");

    // Each resize is a window-change, in order with the typing around it; the last one wins.
    for (const auto& [cols, rows] : std::vector<std::pair<int, int>>{{132, 43}, {66, 22}, {200, 60}}) {
        ASSERT_EQ(bench.resize("sized", cols, rows), "ok: null");
        const std::string want = "now:" + std::to_string(rows) + " " + std::to_string(cols);
        bench.write("sized", "echo \"now:$(stty size)\"\n");
        EXPECT_TRUE(bench.wait_output("sized", want)) << want << "\n" << bench.output("sized");
    }
    EXPECT_EQ(bench.resize("never-opened", 100, 30), "ok: null");
    bench.close("sized");
}

// Lines as a paste brings them: numbered, 100 bytes each with the line feed, so the terminal's
// line editing (4,096 bytes a line) takes every one whole.
std::string pasted_lines(std::size_t size) {
    std::string text;
    text.reserve(size + 100);
    char number[16];
    for (std::size_t line = 0; text.size() < size; ++line) {
        std::snprintf(number, sizeof number, "%09zu ", line);
        text += number;
        for (int i = 0; i < 89; ++i) text.push_back(static_cast<char>('A' + (line * 11 + static_cast<std::size_t>(i)) % 58));
        text.push_back('\n');
    }
    return text;
}

// Follows one session's output as it comes: a 50 MB stream cannot be joined at every look.
class OutputFollower {
public:
    OutputFollower(EventRecorder& events, std::string name) : events_(events), name_(std::move(name)) {}

    // Where `needle` is first found at or after `from`, waiting for it up to `timeout`.
    std::optional<std::size_t> wait_for(const std::string& needle, std::size_t from, std::chrono::seconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::size_t searched = from;
        for (;;) {
            text_ += events_.text_after(name_, cursor_);
            const auto at = text_.find(needle, searched);
            if (at != std::string::npos) return at;
            if (text_.size() >= needle.size()) searched = std::max(from, text_.size() - needle.size() + 1);
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            events_.wait_for_more(std::chrono::milliseconds(100));
        }
    }
    const std::string& text() const { return text_; }

private:
    EventRecorder& events_;
    std::string name_;
    std::size_t cursor_ = 0;
    std::string text_;
};

std::string without_carriage_returns_before_line_feeds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
    return out;
}

// A paste far larger than the server's window: the server echoes it (here cat does) before it
// takes more, so input that waited for window space without reading the echo hung the tab for
// good. Bounds are for a hang; a busy machine moves a few MB a second through a terminal.
TEST(ssh_shell_test, a_50_mb_paste_into_cat_comes_back_whole_and_a_ctrl_c_behind_a_paste_ends_cat) {
    ScopedDataHome data_home;
    const SshdInfo& s = test_sshd();
    ShellBench bench;
    const std::string paste = pasted_lines(50u << 20);
    ASSERT_EQ(bench.connect("paste", s), "ok: null");
    OutputFollower out(bench.events, ssh::ssh_event_name("paste"));

    // Without the terminal's echo, what comes back is cat's output alone.
    // Echo off before anything is pasted: the line that says so comes after stty.
    bench.write("paste", "PS1='ready> '; stty -echo; echo cat-starts; cat; echo cat-$((6*7))-done\n");
    ASSERT_TRUE(out.wait_for("cat-starts\r\n", 0, std::chrono::seconds(60)));
    bench.write("paste", paste);
    bench.write("paste", "\x04");  // end of input for cat, at the start of a line
    const auto begin = out.wait_for("000000000 ", 0, std::chrono::seconds(120));
    ASSERT_TRUE(begin);
    const auto done = out.wait_for("cat-42-done", *begin, std::chrono::seconds(600));
    ASSERT_TRUE(done) << "the output stopped after " << out.text().size() - *begin << " bytes";
    const std::string back = without_carriage_returns_before_line_feeds(std::string_view(out.text()).substr(*begin, *done - *begin));
    ASSERT_EQ(back.size(), paste.size());
    const auto differ = std::mismatch(back.begin(), back.end(), paste.begin());
    EXPECT_TRUE(differ.first == back.end()) << "first difference at byte " << differ.first - back.begin();

    // With the echo on, the interrupt typed after a paste reaches cat once the paste has gone,
    // and the shell answers again.
    // (readline shows nothing of a line typed while the terminal's echo is off).
    bench.write("paste", "stty echo; echo cat-again-$((2+3)); cat > /dev/null\n");
    const auto typed = out.wait_for("cat-again-5\r\n", *done, std::chrono::seconds(60));
    ASSERT_TRUE(typed);
    bench.write("paste", paste);
    bench.write("paste", "\x03");
    const auto prompt = out.wait_for("ready> ", *typed, std::chrono::seconds(600));
    ASSERT_TRUE(prompt) << "no prompt after the interrupt; " << out.text().size() - *typed << " bytes came";
    bench.write("paste", "echo after-$((3+4))\n");
    EXPECT_TRUE(out.wait_for("after-7", *prompt, std::chrono::seconds(60)));
    bench.close("paste");
}

}  // namespace
