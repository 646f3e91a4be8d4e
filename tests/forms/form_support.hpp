/*
 * Sets up a command bench for one sshd fixture form. form_server reads that form's env file, and
 * FormBench registers the ssh, sftp and monitor commands on the inherited table, so that calls
 * pass through the dispatcher. args builds each call's login from the stored server and user and
 * merges in the keys for that call. run, burst and open_shell all send through it. stats_sample
 * does not use the dispatcher: it drives the statistics loop directly, with its own recorder and
 * the pool's gate.
 */
#pragma once
// A bench for the forms of the test sshd: every command the page sends, through the real
// dispatcher, against one form's server.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "monitor/commands.hpp"
#include "monitor/stats_stream.hpp"
#include "sftp/commands.hpp"
#include "support/bridge_recorder.hpp"
#include "ssh/commands.hpp"
#include "ssh/shell.hpp"
#include "support/test_sshd.hpp"

namespace tessel::test::forms {

// The server of fixture sshd_<form>.
inline SshdInfo form_server(const std::string& form) {
    // The path is the forms folder plus "<form>.env", so "stock" reads "<dir>/stock.env".
    return load_sshd_env(std::string(TESSEL_SSHD_FORMS_DIR) + "/" + form + ".env");
}

struct FormBench : CommandBench {
    FormBench(SshdInfo s, std::string login) : server(std::move(s)), user(std::move(login)) {
        ssh::register_commands(table, state.ssh_sessions, state.pool);
        sftp::register_commands(table, state.pool);
        monitor::register_commands(table, state.pool);
    }
    Json args(Json extra = Json::object(), const std::string& pass = "") const {
        // An empty pass falls back to the fixture's password, so a test passes a non-empty pass
        // only to log in with a wrong one.
        Json a{{"host", server.host}, {"port", server.port}, {"user", user}, {"pass", pass.empty() ? server.password : pass}};
        // Extra keys are assigned after the login keys, so a key in extra with the same name
        // replaces the login value.
        for (auto& [k, v] : extra.items()) a[k] = v;
        return a;
    }
    std::string run(const std::string& command, Json extra = Json::object()) {
        return call(command, args(std::move(extra)), std::chrono::seconds(120));
    }
    // Starts every call at once and answers their summaries in order.
    std::vector<std::string> burst(const std::vector<std::pair<std::string, Json>>& calls) {
        // Each recorder is held by pointer, so it keeps one address while the vector grows. start
        // is handed a reference to it before any answer arrives.
        std::vector<std::unique_ptr<AnswerRecorder>> answers;
        for (const auto& [command, extra] : calls) {
            answers.push_back(std::make_unique<AnswerRecorder>());
            start(command, args(extra), *answers.back());
        }
        std::vector<std::string> out;
        // The answers are waited for in call order, each for up to 120 seconds. The result lines
        // up index by index with calls, and an unanswered call reads "no answer".
        for (auto& a : answers) out.push_back(a->wait(std::chrono::seconds(120)) ? a->summary() : "no answer");
        return out;
    }
    std::string open_shell(const std::string& id) {
        Json a = args({{"sessionId", id}});
        return call("connect_ssh", a);
    }
    bool shell_says(const std::string& id, const std::string& input, const std::string& needle) {
        // If the write is not answered "ok: null", the check fails at once without waiting for any
        // output.
        if (call("write_ssh", {{"sessionId", id}, {"data", input}}) != "ok: null") return false;
        return events.wait_for_text(ssh::ssh_event_name(id), needle);
    }

    // One statistics sample, taken as the dashboard's stream takes it.
    Json stats_sample() const {
        EventRecorder sink;
        monitor::StatsStreamTask task;
        task.server.host = server.host;
        task.server.port = server.port;
        task.server.user = user;
        task.server.pass = server.password;
        task.node_id = "form";
        task.app = &sink;
        task.gate = &state.pool.gate();
        monitor::StatsStreamOptions options;
        // A no-op wait, so the loop runs its cycles without pausing between them.
        options.wait = [](std::chrono::milliseconds) {};
        const auto first = [&]() -> Json {
            for (const auto& e : sink.events())
                if (e.name == monitor::kStatsEvent) return e.payload;
            return nullptr;
        };
        // The loop's predicate stays true only while no statistics event has been recorded, so it
        // stops after the first sample. The result is null if the loop ends without one.
        monitor::stats_stream_loop(task, options, [&] { return first().is_null(); });
        return first();
    }

    SshdInfo server;
    std::string user;
};

}  // namespace tessel::test::forms
