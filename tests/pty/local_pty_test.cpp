#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "bridge/dispatcher.hpp"
#include "core/runtime.hpp"
#include "files/commands.hpp"
#include "files/desktop_drops.hpp"
#include "pty/commands.hpp"
#include "pty/pty_reader.hpp"
#include "support/recording_sink.hpp"
#include "support/process_figures.hpp"

namespace tessel::pty {
namespace {

using Event = test::EventRecorder::Event;
using RecordingSink = test::EventRecorder;
using namespace std::chrono_literals;

constexpr char kBanner[] = "\r\n[Terminal Local Cerrada]";

struct Answer {
    bool ok = false;
    Json value;
};

// One page's view of the core: the terminals' registry, the events it receives, and invoke by name
// (the terminal commands and, to show they go on beside a terminal, the local file commands).
class Page {
public:
    Page() {
        register_commands(table_, *sessions_);
        files::register_commands(table_, drops_);
        // A known interpreter and an empty home, whatever the environment running the tests.
        ::setenv("SHELL", "/bin/bash", 1);
        std::string tmpl = (std::filesystem::temp_directory_path() / "tessel-pty-home-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) home_ = tmpl;
        ::setenv("HOME", home_.c_str(), 1);
        fds_at_start_ = open_fds();
    }
    ~Page() {
        sessions_.reset();  // closes whatever a test left open
        // Readers and reapers hold the sink; they must be done before it goes.
        EXPECT_TRUE(runtime::wait_idle(15000)) << "tasks still running";
        EXPECT_EQ(open_fds(), fds_at_start_) << "descriptors left open";
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // Dispatches as the window does (dispatch returns before the command has run) and waits
    // for the answer.
    Answer invoke(const std::string& name, Json args) {
        auto pending = send(name, std::move(args));
        EXPECT_TRUE(pending->wait()) << name << " was not answered";
        return pending->answer().value_or(Answer{});
    }

    class Pending {
    public:
        void set(bool ok, Json v) {
            std::lock_guard lock(mutex_);
            got_ = Answer{ok, std::move(v)};
            cv_.notify_all();
        }
        bool wait(std::chrono::milliseconds timeout = 30s) {
            std::unique_lock lock(mutex_);
            return cv_.wait_for(lock, timeout, [&] { return got_.has_value(); });
        }
        std::optional<Answer> answer() {
            std::lock_guard lock(mutex_);
            return got_;
        }

    private:
        std::mutex mutex_;
        std::condition_variable cv_;
        std::optional<Answer> got_;
    };

    // Dispatches without waiting for the answer.
    std::shared_ptr<Pending> send(const std::string& name, Json args) {
        auto pending = std::make_shared<Pending>();
        auto reply = std::make_shared<bridge::Reply>([pending](bool ok, Json v) { pending->set(ok, std::move(v)); });
        EXPECT_TRUE(bridge::dispatch_invoke(table_, bridge::Invocation{name, std::move(args), false, std::move(reply)},
                                            bridge::CommandContext{sink_}));
        return pending;
    }

    void start(const std::string& id) {
        const Answer a = invoke("start_local_pty", {{"sessionId", id}});
        ASSERT_TRUE(a.ok) << dump_json(a.value);
        EXPECT_TRUE(a.value.is_null());
    }
    void write(const std::string& id, const std::string& data) {
        const Answer a = invoke("write_local_pty", {{"sessionId", id}, {"data", data}});
        EXPECT_TRUE(a.ok && a.value.is_null());
    }
    void close(const std::string& id) {
        const Answer a = invoke("close_local_pty", {{"sessionId", id}});
        EXPECT_TRUE(a.ok && a.value.is_null());
    }

    pid_t shell_pid(const std::string& id) {
        pid_t pid = -1;
        sessions_->with(id, [&](LocalPtySession& s) { pid = s.child_pid(); });
        return pid;
    }
    bool has_session(const std::string& id) {
        return sessions_->with(id, [](LocalPtySession&) {});
    }

    bool wait_for_banner(const std::string& id) {
        return sink_.wait_for(event(id), [](const std::vector<Event>& evs) {
            for (const auto& e : evs)
                if (e.payload == kBanner) return true;
            return false;
        });
    }

    static std::string event(const std::string& id) { return std::string("local-pty-data-") + id; }
    RecordingSink& sink() { return sink_; }
    const std::string& home() const { return home_; }
    PtySessions& sessions() { return *sessions_; }

private:
    RecordingSink sink_;  // outlives the sessions, whose readers emit into it
    files::DesktopDrops drops_;
    bridge::CommandTable table_;
    std::unique_ptr<PtySessions> sessions_ = std::make_unique<PtySessions>();
    std::string home_;
    std::size_t fds_at_start_ = 0;

    static std::size_t open_fds() {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    }
};

// A child of ours is gone only once reaped: a zombie still answers kill(pid, 0).
bool reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// For a process that is not our child: gone, or a zombie waiting for its new parent.
bool ended(pid_t pid) {
    if (reaped(pid)) return true;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

void expect_banner_last_and_once(const std::vector<Event>& events, const std::string& what) {
    ASSERT_FALSE(events.empty()) << what;
    EXPECT_EQ(events.back().payload, kBanner) << what;
    EXPECT_EQ(events.back().payload.get<std::string>().size(), 26u);
    int banners = 0;
    for (const auto& e : events) banners += e.payload == kBanner;
    EXPECT_EQ(banners, 1) << what;
}

TEST(local_pty_test, typing_reaches_the_shell_and_its_output_arrives_as_events) {
    Page page;
    const std::string id = "pty-typing";
    page.start(id);
    // The shell starts on a 24x80 terminal in $HOME with TERM set.
    page.write(id, "echo \"probe:$((6*7)):$TERM:$(stty size):$(pwd)\"\n");
    const std::string expected = "probe:42:xterm-256color:24 80:" + page.home();
    EXPECT_TRUE(page.sink().wait_for_text(Page::event(id), expected)) << page.sink().text(Page::event(id));

    // A long line arrives in reads of at most 1,024 bytes, nothing lost.
    page.write(id, "printf 'x%.0s' $(seq 5000); echo :end\n");
    EXPECT_TRUE(page.sink().wait_for_text(Page::event(id), std::string(5000, 'x') + ":end"));
    for (const auto& e : page.sink().events(Page::event(id))) {
        ASSERT_TRUE(e.payload.is_string());
        EXPECT_LE(e.payload.get<std::string>().size(), 1024u * 3);  // each read decoded by itself
    }
    page.close(id);
    EXPECT_TRUE(page.wait_for_banner(id));
}

TEST(local_pty_test, the_terminal_starts_at_the_tabs_size_and_follows_each_resize) {
    Page page;
    const std::string id = "pty-sized";
    const Answer a = page.invoke("start_local_pty", {{"sessionId", id}, {"cols", 96}, {"rows", 30}});
    ASSERT_TRUE(a.ok && a.value.is_null()) << dump_json(a.value);
    page.write(id, "echo \"size:$(stty size):$(tput cols)x$(tput lines)\"\n");
    EXPECT_TRUE(page.sink().wait_for_text(Page::event(id), "size:30 96:96x30")) << page.sink().text(Page::event(id));

    // A program on the terminal hears of the change, as full-screen programs must to redraw.
    page.write(id, "bash -c 'trap \"echo winch:\\$(stty size); exit\" WINCH; echo wait-$((1+1)); "
                   "while :; do sleep 0.05; done'\n");
    ASSERT_TRUE(page.sink().wait_for_text(Page::event(id), "wait-2\r\n"));
    const Answer resized = page.invoke("resize_local_pty", {{"sessionId", id}, {"cols", 132}, {"rows", 43}});
    EXPECT_TRUE(resized.ok && resized.value.is_null()) << dump_json(resized.value);
    EXPECT_TRUE(page.sink().wait_for_text(Page::event(id), "winch:43 132")) << page.sink().text(Page::event(id));

    const Answer unknown = page.invoke("resize_local_pty", {{"sessionId", "pty-never-started"}, {"cols", 80}, {"rows", 24}});
    EXPECT_TRUE(unknown.ok && unknown.value.is_null());
    page.close(id);
    EXPECT_TRUE(page.wait_for_banner(id));
}

// Lines of text, as a paste is: the terminal takes complete lines until its buffer is full and
// then takes nothing more until a program reads.
std::string pasted_lines(std::size_t size) {
    std::string text;
    for (std::size_t line = 0; text.size() < size; ++line) {
        for (int i = 0; i < 79; ++i) text.push_back(static_cast<char>('a' + (line * 7 + static_cast<std::size_t>(i)) % 26));
        text.push_back('\n');
    }
    text.resize(size);
    return text;
}

TEST(local_pty_test, a_paste_into_a_terminal_that_reads_nothing_answers_at_once_and_everything_else_goes_on) {
    Page page;
    const std::string stuck = "pty-stuck";
    page.start(stuck);
    ASSERT_TRUE(page.sink().wait_for(Page::event(stuck), [](const auto& evs) { return !evs.empty(); }));  // the prompt
    page.write(stuck, "sleep infinity\n");
    ASSERT_TRUE(page.sink().wait_for_text(Page::event(stuck), "sleep infinity\r\n"));

    // Far more than the terminal holds; nothing reads it.
    auto paste = page.send("write_local_pty", {{"sessionId", stuck}, {"data", pasted_lines(200 * 1024)}});
    ASSERT_TRUE(paste->wait()) << "the paste was not answered";
    EXPECT_TRUE(paste->answer()->ok && paste->answer()->value.is_null());
    // Typing behind it, another terminal and a file command all answer meanwhile.
    page.write(stuck, "more\n");
    const std::string other = "pty-other";
    page.start(other);
    page.write(other, "echo other-$((2+2))\n");
    EXPECT_TRUE(page.sink().wait_for_text(Page::event(other), "other-4"));
    const Answer listed = page.invoke("local_list_dir", {{"path", page.home()}});
    EXPECT_TRUE(listed.ok) << dump_json(listed.value);

    // Closing drops what is still queued and ends the terminal (the page's checks: no task
    // and no descriptor left).
    const pid_t shell = page.shell_pid(stuck);
    page.close(stuck);
    EXPECT_TRUE(page.wait_for_banner(stuck));
    EXPECT_TRUE(eventually([&] { return reaped(shell); }));
    page.close(other);
}

TEST(local_pty_test, input_beyond_what_the_terminal_takes_at_once_arrives_whole_and_in_order) {
    Page page;
    const std::string id = "pty-large-input";
    page.start(id);
    constexpr std::size_t kSize = 300000;
    // Raw, so the terminal passes every byte as it is; the program reads it all into a file.
    page.write(id, "stty raw -echo; echo raw-$((1+1)); head -c " + std::to_string(kSize) +
                       " > \"$HOME/pasted\"; stty sane; echo done-$((2+3))\n");
    ASSERT_TRUE(page.sink().wait_for_text(Page::event(id), "raw-2"));
    const std::string text = pasted_lines(kSize);
    // In pieces of different sizes, sent one after another without waiting for the program.
    std::vector<std::shared_ptr<Page::Pending>> sent;
    for (std::size_t at = 0, n = 1; at < text.size(); at += n, n = n * 3 + 1)
        sent.push_back(page.send("write_local_pty", {{"sessionId", id}, {"data", text.substr(at, n)}}));
    for (auto& s : sent) ASSERT_TRUE(s->wait());
    ASSERT_TRUE(page.sink().wait_for_text(Page::event(id), "done-5", 60s));
    std::ifstream in(page.home() + "/pasted", std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got.size(), kSize);
    EXPECT_TRUE(got == text) << "the input arrived changed or out of order";
    page.close(id);
}

TEST(local_pty_test, the_shell_inherits_no_descriptor_of_the_program) {
    Page page;
    // Opened without close-on-exec, as a library might; numbered well clear of the few the
    // shell itself opens while it runs the probe.
    UniqueFd null_fd(::open("/dev/null", O_RDONLY));
    UniqueFd stray(::fcntl(null_fd.get(), F_DUPFD, 100));
    ASSERT_TRUE(stray);
    const std::string id = "pty-fds";
    page.start(id);
    page.write(id, "echo \"fds=$(ls /proc/$$/fd | tr '\\n' ,)=\"\n");
    ASSERT_TRUE(page.sink().wait_for_text(Page::event(id), ",=\r\n"));
    const std::string out = page.sink().text(Page::event(id));
    const auto at = out.rfind("fds=");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string list = "," + out.substr(at + 4, out.find('=', at + 4) - at - 4);
    EXPECT_NE(list.find(",0,1,2,"), std::string::npos) << list;
    EXPECT_EQ(list.find("," + std::to_string(stray.get()) + ","), std::string::npos) << list;
    page.close(id);
}

TEST(local_pty_test, the_shell_starts_in_home_only_when_it_is_a_directory) {
    Page page;
    const std::string own_dir = std::filesystem::current_path().string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {page.home(), page.home()},
        {page.home() + "/missing", own_dir},
        {"", own_dir},
    };
    int n = 0;
    for (const auto& [home, expected] : cases) {
        const std::string id = "pty-home-" + std::to_string(n++);
        ::setenv("HOME", home.c_str(), 1);
        page.start(id);
        page.write(id, "echo \"dir=$(pwd)=\"\n");
        EXPECT_TRUE(page.sink().wait_for_text(Page::event(id), "dir=" + expected + "=")) << "HOME=" << home;
        page.close(id);
    }
}

TEST(local_pty_test, close_ends_the_shell_and_its_programs_and_the_banner_comes_last) {
    // dash, unlike bash, passes no hang-up on to its jobs: the close must reach them itself.
    for (const std::string shell_path : {"/bin/bash", "/bin/dash"}) {
        SCOPED_TRACE(shell_path);
        Page page;
        ::setenv("SHELL", shell_path.c_str(), 1);
        const std::string id = "pty-close";
        page.start(id);
        const pid_t shell = page.shell_pid(id);
        ASSERT_GT(shell, 0);
        // A background job, then a foreground program that never stops printing: closing must
        // not depend on anyone draining the output.
        page.write(id, "sleep 300 & echo \"bg=$!=\"\n");
        ASSERT_TRUE(page.sink().wait_for_text(Page::event(id), "=\r\n"));
        const std::string out = page.sink().text(Page::event(id));
        // The typed line is echoed first; the answer is the "bg=" followed by digits.
        std::size_t at = 0;
        while ((at = out.find("bg=", at)) != std::string::npos &&
               !(at + 3 < out.size() && std::isdigit(static_cast<unsigned char>(out[at + 3]))))
            ++at;
        ASSERT_NE(at, std::string::npos) << out;
        const pid_t background = static_cast<pid_t>(std::stol(out.substr(at + 3)));
        page.write(id, "yes\n");
        ASSERT_TRUE(page.sink().wait_for_text(Page::event(id), "y\r\ny\r\ny\r\n"));

        page.close(id);
        EXPECT_FALSE(page.has_session(id));
        EXPECT_TRUE(page.wait_for_banner(id));
        EXPECT_TRUE(eventually([&] { return reaped(shell); })) << "shell " << shell << " running or a zombie";
        EXPECT_TRUE(eventually([&] { return ended(background); })) << "background job " << background << " survived";
        ASSERT_TRUE(runtime::wait_idle(15000));
        expect_banner_last_and_once(page.sink().events(Page::event(id)), "after close");
    }
}

TEST(local_pty_test, a_shell_that_exits_by_itself_shows_the_banner_and_is_reaped) {
    Page page;
    const std::string id = "pty-exit";
    page.start(id);
    const pid_t shell = page.shell_pid(id);
    page.write(id, "exit 3\n");
    EXPECT_TRUE(page.wait_for_banner(id));
    EXPECT_TRUE(eventually([&] { return reaped(shell); }));
    // The entry stays until the tab closes it; typing reaches nothing and changes nothing.
    EXPECT_TRUE(page.has_session(id));
    page.write(id, "echo nobody\n");
    page.close(id);
    EXPECT_FALSE(page.has_session(id));
    ASSERT_TRUE(runtime::wait_idle(15000));
    expect_banner_last_and_once(page.sink().events(Page::event(id)), "after exit");
}

TEST(local_pty_test, the_reader_rests_once_a_flood_has_been_taken_in) {
    Page page;
    page.sink().charge_windows(true);
    const std::string id = "pty-rest";
    const std::string event = Page::event(id);
    page.start(id);
    page.write(id, "seq 1 1000000; echo done-$((2+2))\n");
    // Nothing is acknowledged until the window has shut, so that it opens again on the way:
    // that opening is what leaves a wake-up behind.
    ASSERT_TRUE(eventually([&] { return page.sink().most_outstanding() >= bridge::kTerminalHighMark; }, 60s));
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (page.sink().text(event).find("done-4") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        page.sink().acknowledge_all(event);
        page.sink().wait_for(event, [n = page.sink().events(event).size()](const std::vector<Event>& evs) {
            return evs.size() != n;
        }, 200ms);
    }
    ASSERT_NE(page.sink().text(event).find("done-4"), std::string::npos);
    page.sink().acknowledge_all(event);
    // A reader that polls a wake-up nobody spends takes a core's share for the whole 5 s.
    EXPECT_LT(test::cpu_seconds_over(5s), 0.5);
    page.write(id, "echo awake-$((3+4))\n");
    EXPECT_TRUE(page.sink().wait_for_text(event, "awake-7"));
    page.close(id);
}

TEST(local_pty_test, an_idle_session_still_answers_after_a_pause) {
    Page page;
    const std::string id = "pty-idle";
    page.start(id);
    ASSERT_TRUE(page.sink().wait_for(Page::event(id), [](const auto& evs) { return !evs.empty(); }));  // the prompt
    std::this_thread::sleep_for(1500ms);  // the pause under test, not a wait for something
    page.write(id, "echo still-$((1+1))\n");
    EXPECT_TRUE(page.sink().wait_for_text(Page::event(id), "still-2"));
    page.close(id);
}

TEST(local_pty_test, starting_under_a_used_id_replaces_and_closes_the_older_session) {
    Page page;
    const std::string id = "pty-replace";
    page.start(id);
    const pid_t first = page.shell_pid(id);
    page.start(id);
    const pid_t second = page.shell_pid(id);
    EXPECT_NE(first, second);
    EXPECT_TRUE(page.wait_for_banner(id));  // the older reader's, under the same event name
    EXPECT_TRUE(eventually([&] { return reaped(first); }));
    EXPECT_FALSE(reaped(second));
    page.write(id, "echo second-$((2+3))\n");
    EXPECT_TRUE(page.sink().wait_for_text(Page::event(id), "second-5"));
    page.close(id);
    EXPECT_TRUE(eventually([&] { return reaped(second); }));
}

TEST(local_pty_test, unknown_ids_answer_null_and_change_nothing) {
    Page page;
    const std::string id = "pty-known";
    page.start(id);
    const pid_t shell = page.shell_pid(id);
    page.write("pty-never-started", "echo x\n");
    page.close("pty-never-started-either");
    EXPECT_TRUE(page.has_session(id));
    EXPECT_FALSE(reaped(shell));
    EXPECT_EQ(page.sessions().size(), 1u);
    page.close(id);
}

TEST(local_pty_test, a_start_that_follows_its_close_starts_nothing) {
    Page page;
    const std::string id = "pty-late";
    page.close(id);  // the tab was closed while it was still loading
    page.start(id);  // its start arrives afterwards
    EXPECT_FALSE(page.has_session(id));
    EXPECT_TRUE(page.sink().events(Page::event(id)).empty());
    // Only that one start is swallowed.
    page.start(id);
    EXPECT_TRUE(page.has_session(id));
    page.close(id);
    EXPECT_TRUE(page.wait_for_banner(id));
}

TEST(local_pty_test, an_interpreter_that_cannot_start_is_reported_and_nothing_is_kept) {
    Page page;
    ::setenv("SHELL", "/nonexistent/shell", 1);
    const Answer a = page.invoke("start_local_pty", {{"sessionId", "pty-broken"}});
    ::setenv("SHELL", "/bin/bash", 1);
    ASSERT_FALSE(a.ok);
    const std::string text = a.value.get<std::string>();
    EXPECT_NE(text.find("execve"), std::string::npos) << text;
    EXPECT_NE(text.find("\"/nonexistent/shell\""), std::string::npos) << text;
    EXPECT_NE(text.find("No such file or directory (os error 2)"), std::string::npos) << text;
    EXPECT_FALSE(page.has_session("pty-broken"));
    ASSERT_TRUE(runtime::wait_idle(15000));
    EXPECT_TRUE(page.sink().events(Page::event("pty-broken")).empty());
}

TEST(local_pty_test, arguments_are_taken_by_their_keys) {
    Page page;
    const std::vector<std::pair<std::string, Json>> cases = {
        {"invalid args `sessionId` for command `start_local_pty`: command start_local_pty missing required key "
         "sessionId",
         Json::object()},
        {"invalid args `data` for command `write_local_pty`: command write_local_pty missing required key data",
         Json{{"sessionId", "x"}}},
        {"invalid args `sessionId` for command `close_local_pty`: invalid type: integer `1`, expected a string",
         Json{{"sessionId", 1}}},
    };
    const std::vector<std::string> names = {"start_local_pty", "write_local_pty", "close_local_pty"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Answer a = page.invoke(names[i], cases[i].second);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, cases[i].first);
    }
}

// The reader on its own, fed from a pipe so the read boundaries are known exactly.
TEST(local_pty_test, a_character_split_by_a_read_arrives_whole_and_the_banner_ends_the_output) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> texts;  // the events before the banner
    };
    const std::string a1023(1023, 'a');
    const Case cases[] = {
        // 1,023 bytes, then a two-byte character split by the 1,024-byte read, then more.
        {"split", a1023 + "\xC3\xA9" + "b", {a1023, "\xC3\xA9" "b"}},
        // The stream ends inside a character: what was held back comes out replaced.
        {"cut", "x\xE2\x82", {"x", "\xEF\xBF\xBD"}},
        // Bytes that can never become a character are replaced at once.
        {"bad", a1023 + "\xFF" + "c", {a1023 + "\xEF\xBF\xBD", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        UniqueFd read_end(fds[0]), write_end(fds[1]);
        int stop_fds[2];
        ASSERT_EQ(::pipe(stop_fds), 0);
        UniqueFd stop_read(stop_fds[0]), stop_write(stop_fds[1]);
        ASSERT_EQ(::write(write_end.get(), c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        write_end.reset();

        RecordingSink sink;
        pty_reader_loop(sink, c.name, std::move(read_end), std::move(stop_read), nullptr,
                        bridge::OutputWindow::make(bridge::kTerminalHighMark, bridge::kTerminalLowMark).value());
        const auto events = sink.events(std::string("local-pty-data-") + c.name);
        std::vector<std::string> got;
        for (const auto& e : events) got.push_back(e.payload);
        std::vector<std::string> want = c.texts;
        want.push_back(kBanner);
        EXPECT_EQ(got, want);
    }
}

}  // namespace
}  // namespace tessel::pty
