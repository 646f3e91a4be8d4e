/*
 * Exercises dispatch_invoke against small command tables. It covers exact name matching, argument
 * extraction and its exact error wording, and which thread and in what order commands answer for
 * each run mode. It also checks that every recognised call gets exactly one answer. Answer turns a
 * Reply callback into a count and a value that a test can wait on. Fixture builds a table whose
 * handlers count their runs, so a test can show that a refused call never reached its handler.
 * Several tests hold a handler on a condition variable to see what answers while it waits.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <new>
#include <stdexcept>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "core/runtime.hpp"

using namespace tessel;
using namespace tessel::bridge;

namespace {

// Drops every event and reports success, for commands that emit none.
struct NullSink : EventSink {
    Status emit(std::string_view, const Json&) override { return {}; }
};

// Records the one answer of an invocation and lets the test wait for it.
struct Answer {
    std::mutex m;
    std::condition_variable cv;
    // count is checked to be exactly 1 after the wait, which catches a second answer.
    int count = 0;
    bool ok = false;
    Json value;

    // The callback captures this as a raw pointer, so the Answer must outlive every call of the
    // reply; callers keep it in a shared_ptr or on the stack until they are done.
    ReplyPtr reply() {
        return std::make_shared<Reply>([this](bool good, Json v) {
            std::lock_guard lock(m);
            ++count;
            ok = good;
            value = std::move(v);
            cv.notify_all();
        });
    }
    bool wait() {
        std::unique_lock lock(m);
        // Waits up to 30 seconds for the first answer; false means none came, and callers turn
        // that into a test failure instead of hanging.
        return cv.wait_for(lock, std::chrono::seconds(30), [this] { return count > 0; });
    }
};

// A table shaped like the program's: one immediate and one background command.
struct Fixture {
    NullSink sink;
    CommandTable table;
    int handler_runs = 0;

    Fixture() {
        // Shared by both background commands; it answers with the path argument, which server()
        // always sets to "/".
        auto echo = [this](const Args& a, CommandContext&) -> Result<Json> {
            ++handler_runs;
            return Json{{"path", a.text("path")}};
        };
        table.add({"local_rename_file", {{"oldPath", ArgType::Text}, {"newPath", ArgType::Text}},
                   RunMode::Immediate, [this](const Args&, CommandContext&) -> Result<Json> {
                       ++handler_runs;
                       return Json(nullptr);
                   }});
        table.add({"sftp_list_dir", server_keys({{"path", ArgType::Text}}), RunMode::Background, echo});
        table.add({"sftp_to_local",
                   server_keys({{"remotePath", ArgType::Text}, {"localPath", ArgType::Text}}),
                   RunMode::Background, echo});
        // A command with no keys whose handler always fails, so a test can check that the failure
        // text reaches the page as it is.
        table.add({"failing", {}, RunMode::Immediate,
                   [](const Args&, CommandContext&) -> Result<Json> { return fail("Authentication failed"); }});
    }

    struct Outcome {
        bool ok;
        Json value;
    };

    // Dispatches one call and waits for its answer; bytes marks the call as carrying a bytes
    // payload instead of JSON arguments.
    Outcome call(const std::string& name, Json args, bool bytes = false) {
        auto a = std::make_shared<Answer>();
        const bool known = dispatch_invoke(table, Invocation{name, std::move(args), bytes, a->reply()},
                                           CommandContext{sink});
        // dispatch_invoke returns whether the name was known. These EXPECTs record a failure but
        // still go on to return whatever answer is held.
        EXPECT_TRUE(known) << name;
        EXPECT_TRUE(a->wait()) << name;
        std::lock_guard lock(a->m);
        EXPECT_EQ(a->count, 1);
        return {a->ok, a->value};
    }
};

// Arguments for sftp_list_dir with every key valid except, possibly, the port under test.
Json server(Json port) {
    return Json{{"host", "h"}, {"port", std::move(port)}, {"user", "u"}, {"pass", "p"}, {"path", "/"}};
}

}  // namespace

TEST(dispatcher_test, unknown_names_are_not_recognised_and_nothing_answers) {
    Fixture f;
    // Names must match exactly: a different case, a leading or trailing space, or the empty name
    // all miss.
    for (const char* name : {"SFTP_LIST_DIR", " sftp_list_dir", "sftp_list_dir ", "", "nope"}) {
        Answer a;
        // Held here, as the transport holds it to answer the not-found text itself.
        const ReplyPtr reply = a.reply();
        EXPECT_FALSE(dispatch_invoke(f.table, Invocation{name, Json::object(), false, reply},
                                     CommandContext{f.sink}));
        // An unknown name means dispatch_invoke never calls the reply; the not-found text is the
        // transport's to send.
        EXPECT_EQ(a.count, 0);
    }
    EXPECT_EQ(command_not_found("CONNECT_SSH"), "Command CONNECT_SSH not found");
    EXPECT_EQ(f.handler_runs, 0);
}

TEST(dispatcher_test, port_values_are_refused_with_the_json_reader_wording) {
    const std::string prefix = "invalid args `port` for command `sftp_list_dir`: ";
    // Each refusal names the JSON kind and the value as written. 22.0 is refused as a float, not
    // taken as the integer 22, and 1e20 is printed in full decimal form with ".0".
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::parse("22.5"), "invalid type: floating point `22.5`, expected u16"},
        {Json::parse("22.0"), "invalid type: floating point `22.0`, expected u16"},
        {Json::parse("1e20"), "invalid type: floating point `100000000000000000000.0`, expected u16"},
        {Json::parse("-1"), "invalid value: integer `-1`, expected u16"},
        {Json::parse("70000"), "invalid value: integer `70000`, expected u16"},
        {Json::parse("65536"), "invalid value: integer `65536`, expected u16"},
        {Json::parse("18446744073709551615"), "invalid value: integer `18446744073709551615`, expected u16"},
        {Json("22"), "invalid type: string \"22\", expected u16"},
        {Json("a\"b\n"), "invalid type: string \"a\\\"b\\n\", expected u16"},
        {Json(nullptr), "invalid type: null, expected u16"},
        {Json(true), "invalid type: boolean `true`, expected u16"},
        {Json::array({22}), "invalid type: sequence, expected u16"},
        {Json::object({{"a", 1}}), "invalid type: map, expected u16"},
    };
    Fixture f;
    for (const auto& [port, message] : cases) {
        auto a = f.call("sftp_list_dir", server(port));
        EXPECT_FALSE(a.ok) << port.dump();
        EXPECT_EQ(a.value.get<std::string>(), prefix + message) << port.dump();
    }
    // No refused port reaches the handler.
    EXPECT_EQ(f.handler_runs, 0);
}

TEST(dispatcher_test, port_range_edges_pass_extraction) {
    Fixture f;
    // 0 passes as well: extraction checks only the u16 range, so 0 through 65535 are all accepted.
    for (int port : {0, 22, 65535}) {
        auto a = f.call("sftp_list_dir", server(port));
        EXPECT_TRUE(a.ok) << port;
        EXPECT_EQ(a.value, (Json{{"path", "/"}}));
    }
    // Three accepted calls mean three handler runs.
    EXPECT_EQ(f.handler_runs, 3);
}

TEST(dispatcher_test, text_values_are_refused_when_not_strings) {
    const std::string prefix = "invalid args `host` for command `sftp_list_dir`: ";
    // Only a JSON string counts as text; numbers, booleans, null, arrays and objects are each
    // refused with their kind named.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json(5), "invalid type: integer `5`, expected a string"},
        {Json::parse("-5"), "invalid type: integer `-5`, expected a string"},
        {Json(1.5), "invalid type: floating point `1.5`, expected a string"},
        {Json(false), "invalid type: boolean `false`, expected a string"},
        {Json(nullptr), "invalid type: null, expected a string"},
        {Json::array(), "invalid type: sequence, expected a string"},
        {Json::object(), "invalid type: map, expected a string"},
    };
    Fixture f;
    for (const auto& [host, message] : cases) {
        Json args = server(22);
        args["host"] = host;
        auto a = f.call("sftp_list_dir", args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value.get<std::string>(), prefix + message) << host.dump();
    }
}

TEST(dispatcher_test, missing_keys_name_the_first_key_in_table_order) {
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    // With several keys absent, the first one in table order is reported. Snake_case spellings
    // count as absent, and an array or null as the whole argument value lacks every key, so host
    // is named.
    const std::vector<Case> cases = {
        {"local_rename_file", {{"old_path", "a"}, {"new_path", "b"}},
         "invalid args `oldPath` for command `local_rename_file`: command local_rename_file missing required key oldPath"},
        {"local_rename_file", {{"oldPath", "a"}},
         "invalid args `newPath` for command `local_rename_file`: command local_rename_file missing required key newPath"},
        {"sftp_to_local", {{"host", "h"}, {"port", 22}, {"user", "u"}, {"pass", "p"}},
         "invalid args `remotePath` for command `sftp_to_local`: command sftp_to_local missing required key remotePath"},
        {"sftp_list_dir", Json::array({"h", 22}),
         "invalid args `host` for command `sftp_list_dir`: command sftp_list_dir missing required key host"},
        {"sftp_list_dir", Json(nullptr),
         "invalid args `host` for command `sftp_list_dir`: command sftp_list_dir missing required key host"},
    };
    Fixture f;
    for (const auto& c : cases) {
        auto a = f.call(c.command, c.args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value.get<std::string>(), c.error);
    }
    EXPECT_EQ(f.handler_runs, 0);
}

TEST(dispatcher_test, a_bytes_payload_is_refused_at_the_first_key) {
    Fixture f;
    // A bytes payload has no keys to read, so extraction stops at the first key with its own
    // wording.
    auto a = f.call("local_rename_file", Json(), true);
    EXPECT_EQ(a.value.get<std::string>(),
              "invalid args `oldPath` for command `local_rename_file`: command local_rename_file "
              "expected a value for key oldPath but the IPC call used a bytes payload");
}

// Unknown keys, state and app among them, neither fail the call nor change the answer.
TEST(dispatcher_test, extra_keys_and_page_sent_state_or_app_are_ignored) {
    Fixture f;
    Json args = server(22);
    args["state"] = 1;
    args["app"] = "x";
    args["other"] = Json::array();
    auto a = f.call("sftp_list_dir", args);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, (Json{{"path", "/"}}));
}

TEST(dispatcher_test, immediate_commands_run_off_the_dispatching_thread_and_answer_in_dispatch_order) {
    // One immediate command that holds on until the test lets it go: the commands behind it,
    // an argument error among them, wait their turn, and dispatch never waits for any of them.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::vector<std::string> answers;
    std::set<std::thread::id> answering_threads;
    CommandTable table;
    // Records the thread of every answer, so the end of the test can show that none came from the
    // test's own thread.
    auto record = [&](std::string what) {
        std::lock_guard lock(m);
        answering_threads.insert(std::this_thread::get_id());
        answers.push_back(std::move(what));
        cv.notify_all();
    };
    // Blocks until open is set, with 30 seconds as a cap so a broken run cannot hang.
    table.add({"held", {}, RunMode::Immediate, [&](const Args&, CommandContext&) -> Result<Json> {
                   std::unique_lock lock(m);
                   cv.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
                   return Json("held");
               }});
    table.add({"local_rename_file", {{"oldPath", ArgType::Text}, {"newPath", ArgType::Text}}, RunMode::Immediate,
               [](const Args& a, CommandContext&) -> Result<Json> { return Json(a.text("oldPath")); }});
    NullSink sink;
    auto reply = [&] {
        return std::make_shared<Reply>([&](bool ok, Json v) {
            record(ok ? v.get<std::string>() : "error: " + v.get<std::string>());
        });
    };
    // The third call lacks oldPath; its refusal must still come third, behind the held command,
    // not ahead of it.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"held", Json::object()},
        {"local_rename_file", {{"oldPath", "first"}, {"newPath", "x"}}},
        {"local_rename_file", {{"newPath", "x"}}},
        {"local_rename_file", {{"oldPath", "third"}, {"newPath", "x"}}},
    };
    for (const auto& [name, args] : calls)
        ASSERT_TRUE(dispatch_invoke(table, Invocation{name, args, false, reply()}, CommandContext{sink}));
    {
        std::unique_lock lock(m);
        // Checked under the lock before open is set: all four dispatches have returned while the
        // first handler is still blocked, so dispatch did not run it inline.
        EXPECT_TRUE(answers.empty()) << "answered while the first immediate command still runs";
        open = true;
        cv.notify_all();
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() == calls.size(); }));
    }
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "held", "first",
                           "error: invalid args `oldPath` for command `local_rename_file`: command local_rename_file "
                           "missing required key oldPath",
                           "third"}));
    // No answer came on the thread that dispatched the calls.
    EXPECT_EQ(answering_threads.count(std::this_thread::get_id()), 0u);
}

TEST(dispatcher_test, terminal_input_is_answered_before_file_commands_sent_earlier_and_in_order_per_session) {
    // File commands that hold on until the test lets them go, as a 50 MB read does; keystrokes
    // of two terminals sent after them are answered meanwhile, each terminal's in the order sent,
    // and the file commands then answer in their own order.
    std::mutex m;
    std::condition_variable cv;
    bool disk_free = false;
    std::vector<std::string> answers;
    CommandTable table;
    auto record = [&](std::string what) {
        std::lock_guard lock(m);
        answers.push_back(std::move(what));
        cv.notify_all();
    };
    // Every read blocks until disk_free is set, keeping the file commands busy while the
    // keystrokes are sent.
    table.add({"local_read_file", {{"path", ArgType::Text}}, RunMode::Files,
               [&](const Args& a, CommandContext&) -> Result<Json> {
                   std::unique_lock lock(m);
                   cv.wait_for(lock, std::chrono::seconds(30), [&] { return disk_free; });
                   return Json("read " + a.text("path"));
               }});
    table.add({"local_list_dir", {{"path", ArgType::Text}}, RunMode::Files,
               [](const Args& a, CommandContext&) -> Result<Json> { return Json("listed " + a.text("path")); }});
    // Both terminal-write commands share one handler, which answers "session:data".
    for (const char* name : {"write_ssh", "write_local_pty"})
        table.add({name, {{"sessionId", ArgType::Text}, {"data", ArgType::RawText}}, RunMode::Immediate,
                   [](const Args& a, CommandContext&) -> Result<Json> {
                       return Json(a.text("sessionId") + ":" + a.text("data"));
                   }});
    NullSink sink;
    // An ASSERT inside a lambda returns only from the lambda, so a failed dispatch is recorded but
    // the test goes on.
    auto send = [&](const std::string& name, Json args) {
        auto reply = std::make_shared<Reply>([&](bool ok, Json v) {
            record(ok ? v.get<std::string>() : "error: " + v.get<std::string>());
        });
        ASSERT_TRUE(dispatch_invoke(table, Invocation{name, std::move(args), false, reply}, CommandContext{sink}));
    };
    // Three held reads and one listing go first, so all four file commands are queued before any
    // keystroke.
    for (const char* path : {"a", "b", "c"}) send("local_read_file", {{"path", path}});
    send("local_list_dir", {{"path", "d"}});
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"write_local_pty", "pty"}, {"write_ssh", "ssh"}, {"write_local_pty", "pty"},
        {"write_ssh", "ssh"},       {"write_ssh", "ssh"}, {"write_local_pty", "pty"}};
    std::vector<std::string> typed;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Each keystroke is one digit, 0 to 5, so the expected list records the exact order sent,
        // e.g. "pty:0" then "ssh:1".
        const std::string data = std::string(1, static_cast<char>('0' + i));
        send(keys[i].first, {{"sessionId", keys[i].second}, {"data", data}});
        typed.push_back(keys[i].second + ":" + data);
    }
    std::unique_lock lock(m);
    // While disk_free is false, only the six keystrokes may answer; an answer from a file command
    // would break the equality below.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() == keys.size(); }))
        << "keystrokes waited behind the file commands";
    // One lane for all terminal input keeps every session's order, and the lane's order too.
    EXPECT_EQ(answers, typed);
    disk_free = true;
    cv.notify_all();
    // Four more answers follow: the three reads and the listing, checked in the order they were
    // sent.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() == keys.size() + 4; }));
    EXPECT_EQ(std::vector<std::string>(answers.begin() + static_cast<long>(keys.size()), answers.end()),
              (std::vector<std::string>{"read a", "read b", "read c", "listed d"}));
}

// The window hands over the page's arguments as JSON text, read where the command runs.
TEST(dispatcher_test, arguments_sent_as_json_text_are_read_as_the_page_sent_them) {
    struct Case {
        std::string command;
        std::string text;
        bool ok;
        Json answer;
    };
    // Text that is not JSON is read as no arguments, so the first key is reported missing; a port
    // given as a string is refused as it is for parsed JSON.
    const std::vector<Case> cases = {
        {"sftp_list_dir", R"({"host":"h","port":22,"user":"u","pass":"p","path":"/srv"})", true, {{"path", "/srv"}}},
        {"local_rename_file", R"({"oldPath":"a","newPath":"b"})", true, nullptr},
        {"local_rename_file", "not json", false,
         "invalid args `oldPath` for command `local_rename_file`: command local_rename_file missing required key "
         "oldPath"},
        {"sftp_list_dir", R"({"host":"h","port":"22"})", false,
         "invalid args `port` for command `sftp_list_dir`: invalid type: string \"22\", expected u16"},
    };
    Fixture f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto a = std::make_shared<Answer>();
        // The Json argument is left empty, so the answers show that the last field, the text, is
        // what the command reads.
        ASSERT_TRUE(dispatch_invoke(f.table, Invocation{c.command, Json::object(), false, a->reply(), c.text},
                                    CommandContext{f.sink}));
        ASSERT_TRUE(a->wait());
        std::lock_guard lock(a->m);
        EXPECT_EQ(a->ok, c.ok);
        EXPECT_EQ(a->value, c.answer);
    }
}

TEST(dispatcher_test, handler_failures_reach_the_page_unchanged) {
    Fixture f;
    auto a = f.call("failing", Json::object());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, Json("Authentication failed"));
}

// resolve and reject after the first answer are ignored, so the callback runs only once.
TEST(dispatcher_test, a_reply_answers_at_most_once) {
    int calls = 0;
    Reply r([&](bool, Json) { ++calls; });
    r.resolve(1);
    r.reject("late");
    r.resolve(2);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(runtime::wait_idle(5000));
}

// A stack larger than the address space makes every new thread fail, as an exhausted system
// would; the process's other threads are untouched.
TEST(dispatcher_test, a_background_command_that_gets_no_thread_fails_alone) {
    Fixture f;
    pthread_attr_t original;
    // The process's default thread attributes are saved so they can be put back right after the
    // one call.
    ASSERT_EQ(pthread_getattr_default_np(&original), 0);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    // A stack of 2^50 bytes cannot be reserved, so every thread created with the default
    // attributes fails to start.
    ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 50), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    auto refused = f.call("sftp_list_dir", server(22));
    // Restored before the checks, so later threads in the test process start normally.
    ASSERT_EQ(pthread_setattr_default_np(&original), 0);
    EXPECT_FALSE(refused.ok);
    // The answer must begin with the runtime's no-thread text followed by ": ".
    EXPECT_EQ(refused.value.get<std::string>().rfind(std::string(runtime::kNoThreadText) + ": ", 0), 0u)
        << refused.value.dump();
    EXPECT_EQ(f.handler_runs, 0);
    // The failed start leaves no task counted as live.
    EXPECT_EQ(runtime::live_tasks(), 0u);
    // The program goes on: the next command gets its thread.
    auto next = f.call("sftp_list_dir", server(22));
    EXPECT_TRUE(next.ok) << next.value.dump();
    EXPECT_EQ(f.handler_runs, 1);
}

// Whatever becomes of a call on its way (its handler throws, the work that holds its reply is
// dropped, the window that takes it forgets it), the page gets one answer naming the command.
TEST(dispatcher_test, every_call_answers_once_even_when_its_work_throws_or_drops_it) {
    struct Case {
        const char* what;
        const char* command;
        std::function<void(CommandTable&)> add;
        WindowExecutor on_window;
        std::string answer;
    };
    // Runs a window task at once on the calling thread.
    const auto run_at_once = [](std::function<void()> task) { task(); };
    // Each answer names the command, except a runtime_error carrying kNoThreadText, whose text is
    // passed on unchanged.
    const std::vector<Case> cases = {
        {"a background handler throws", "sftp_list_dir",
         [](CommandTable& t) {
             t.add({"sftp_list_dir", {}, RunMode::Background,
                    [](const Args&, CommandContext&) -> Result<Json> { throw std::logic_error("bad state"); }});
         },
         {}, "internal error in sftp_list_dir"},
        {"an immediate handler throws something that is no exception", "write_ssh",
         [](CommandTable& t) {
             // throw 7 is not a std::exception and must still be caught.
             t.add({"write_ssh", {}, RunMode::Immediate, [](const Args&, CommandContext&) -> Result<Json> { throw 7; }});
         },
         {}, "internal error in write_ssh"},
        {"a file command runs out of memory", "local_read_file",
         [](CommandTable& t) {
             t.add({"local_read_file", {}, RunMode::Files,
                    [](const Args&, CommandContext&) -> Result<Json> { throw std::bad_alloc(); }});
         },
         {}, "internal error in local_read_file"},
        {"a system failure keeps its own words", "start_stats_stream",
         [](CommandTable& t) {
             t.add({"start_stats_stream", {}, RunMode::Background, [](const Args&, CommandContext&) -> Result<Json> {
                        throw std::runtime_error(runtime::kNoThreadText);
                    }});
         },
         {}, runtime::kNoThreadText},
        {"a window command forgets its reply", "plugin:dialog|confirm",
         [](CommandTable& t) { t.add_window("plugin:dialog|confirm", [](const Json&, ReplyPtr) {}); }, run_at_once,
         "internal error in plugin:dialog|confirm"},
        {"a window command throws", "plugin:dialog|open",
         [](CommandTable& t) {
             t.add_window("plugin:dialog|open", [](const Json&, ReplyPtr) { throw std::out_of_range("x"); });
         },
         run_at_once, "internal error in plugin:dialog|open"},
        {"the window drops the task it was handed", "plugin:event|listen",
         [](CommandTable& t) { t.add_window("plugin:event|listen", [](const Json&, ReplyPtr r) { r->resolve(1); }); },
         [](std::function<void()>) {}, "internal error in plugin:event|listen"},
    };
    NullSink sink;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommandTable table;
        c.add(table);
        auto a = std::make_shared<Answer>();
        ASSERT_TRUE(dispatch_invoke(table, Invocation{c.command, Json::object(), false, a->reply()},
                                    CommandContext{sink}, c.on_window));
        ASSERT_TRUE(a->wait());
        // Waits until the runtime has no work left before the count is read, so a late second
        // answer would be seen.
        ASSERT_TRUE(runtime::wait_idle(30000));
        std::lock_guard lock(a->m);
        EXPECT_EQ(a->count, 1);
        EXPECT_FALSE(a->ok);
        EXPECT_EQ(a->value, Json(c.answer));
    }
}

// The page sends its arguments as JSON text. A value nested as deep as the JSON reader takes is
// refused like any value of the wrong kind; one nested deeper, however deep, gets the reader's
// own refusal, and the program goes on.
TEST(dispatcher_test, arguments_nested_too_deep_get_the_readers_refusal) {
    struct Case {
        std::size_t depth;  // of the array under "oldPath", inside the arguments' object
        std::string answer;
    };
    const std::string wrong_kind =
        "invalid args `oldPath` for command `local_rename_file`: invalid type: sequence, expected a string";
    // The 128th bracket, the object's own counted: "{" then `"oldPath":` then the arrays.
    const std::string too_deep = "recursion limit exceeded at line 1 column 138";
    // Depth counts only the arrays. With the object's brace, 126 arrays make 127 brackets, which
    // the reader accepts; 127 make 128, which it refuses. The 128th bracket sits at column 11 +
    // 127 = 138, after the 11 characters of {"oldPath":.
    const std::vector<Case> cases = {
        {126, wrong_kind}, {127, too_deep}, {20'000, too_deep}, {50'000, too_deep}, {1'000'000, too_deep}};
    Fixture f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        std::string text = R"({"oldPath":)";
        text.append(c.depth, '[');
        text.append(c.depth, ']');
        // Brackets inside a string do not count toward the depth.
        text += R"(,"newPath":"[[[[ in a string ]]]]"})";
        auto a = std::make_shared<Answer>();
        ASSERT_TRUE(dispatch_invoke(f.table, Invocation{"local_rename_file", Json::object(), false, a->reply(), text},
                                    CommandContext{f.sink}));
        ASSERT_TRUE(a->wait());
        std::lock_guard lock(a->m);
        EXPECT_EQ(a->count, 1);
        EXPECT_FALSE(a->ok);
        EXPECT_EQ(a->value, Json(c.answer));
    }
    // No case reached the handler, and the final call shows the dispatcher still answers after a
    // million-deep input.
    EXPECT_EQ(f.handler_runs, 0);
    EXPECT_TRUE(f.call("local_rename_file", {{"oldPath", "a"}, {"newPath", "b"}}).ok);
}
