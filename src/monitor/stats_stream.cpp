#include "monitor/stats_stream.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "core/runtime.hpp"
#include "monitor/stats_payload.hpp"
#include "ssh/posix_script.hpp"

namespace tessel::monitor {
namespace {

void connect(StatsStreamTask& task) {
    auto client = ssh::SshClient::connect(*task.gate, task.server.host, task.server.port, task.server.user, task.server.pass);
    if (client.ok())
        task.client.emplace<ssh::SshClient>(std::move(client).value());
    else
        task.client.emplace<std::string>(client.error());
}

bool connected(const StatsStreamTask& task) { return std::holds_alternative<ssh::SshClient>(task.client); }

// One request that the server answers at once, on a channel opened for it beforehand: the
// opening itself is not timed, since sshd does a session's set-up work before it confirms.
// The request goes while the opening's confirmation is still unacknowledged here, so it
// carries that acknowledgement: sshd, which keeps Nagle on for sessions without a terminal,
// then has nothing in flight to hold its answer behind. Empty when it fails (the first probe
// then tells whether the connection is lost).
std::string round_trip_ms(ssh::SshClient& client) {
    auto channel = client.open_channel();
    if (!channel.ok()) return {};
    const auto start = std::chrono::steady_clock::now();
    auto answered = channel->request_env("TESSEL_ROUND_TRIP", "1", start + kStatsInterval);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!answered.ok()) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", took.count());
    return text;
}

struct ProbeRun {
    bool started = false;       // the server ran it (else output is what it said instead)
    std::string output;         // after the login's own noise
    std::optional<int> status;  // its exit status, when the server sent one
};

// Every probe goes as the program's other commands do: run by sh whatever the login shell,
// with a start mark that tells its output from the login's noise and from a refusal.
Result<ProbeRun> probe(ssh::SshClient& client, std::string_view command) {
    TRY_ASSIGN(ssh::CommandRun run, client.run_command_with_status(ssh::marked_script(command)));
    const ssh::MarkedAnswer read = ssh::read_marked(run.output);
    return ProbeRun{read.started, read.output, run.exit_status};
}

// One number as printf's %.2f writes it (a locale may write "27,14").
bool is_figure(std::string_view text) {
    const auto sep = text.find_first_of(".,");
    const auto digits = [](std::string_view d) { return !d.empty() && d.find_first_not_of("0123456789") == d.npos; };
    if (sep == text.npos) return digits(text);
    return digits(text.substr(0, sep)) && digits(text.substr(sep + 1));
}

// The 1-minute load average where `top` does not print it on a line with "load": BusyBox's
// top writes "Load average:", so the probe's grep picks process lines and prints nonsense.
constexpr std::string_view kLoadAverageRead = "cut -d' ' -f1 /proc/loadavg";

// Probes 2 to 5: what the command printed, or its field's fallback when it failed on the server.
std::string probe_value(ssh::SshClient& client, std::size_t i) {
    const std::string fallback(stats_probes[i].fallback);
    const auto value_of = [&](std::string_view command) -> std::optional<std::string> {
        auto run = probe(client, command);
        if (!run.ok() || !run->started || run->status.value_or(0) != 0) return std::nullopt;
        return trim_white_space(run->output);
    };
    auto value = value_of(stats_probes[i].command);
    if (i == 1 && !(value && is_figure(*value))) {
        value = value_of(kLoadAverageRead);
        if (value && !is_figure(*value)) value.reset();
    }
    return value ? *value : fallback;
}

}  // namespace

void start_stats_stream(StatsStreamTask task, std::shared_ptr<StatsStreamRegistry> streams,
                        StatsStreamOptions options) {
    StatsStreamKey key{task.server.host, task.server.port, task.server.user, task.server.pass, task.node_id};
    const StatsStreamRegistry::Ticket ticket = streams->enter(key);
    if (ticket == 0) return;  // joined: its samples already reach every listener
    // A task function must be copyable; the connection it will hold is not.
    auto owned = std::make_shared<StatsStreamTask>(std::move(task));
    try {
        runtime::spawn([owned, streams, key, ticket, options = std::move(options)] {
            stats_stream_loop(*owned, options,
                              [&] { return streams->stay(key, ticket, *owned->app, kStatsEvent); });
            streams->leave(key, ticket);
        });
    } catch (...) {
        streams->leave(key, ticket);
        throw;
    }
}

void stats_stream_loop(StatsStreamTask& task, const StatsStreamOptions& options, const std::function<bool()>& go_on) {
    const auto wait = [&] {
        if (options.wait)
            options.wait(kStatsInterval);
        else
            std::this_thread::sleep_for(kStatsInterval);
    };

    // Nobody listening, nothing to do: no connection, no login.
    const auto wanted = [&] { return !go_on || go_on(); };
    task.consecutive_failures = 0;
    if (!wanted()) return;
    connect(task);  // a failure here is not counted: the reconnect step tries again at once
    bool fresh = true;
    for (;;) {
        if (!wanted()) break;
        if (!connected(task)) {
            connect(task);
            fresh = true;
            if (!connected(task)) {
                if (++task.consecutive_failures >= kStatsFailureLimit) break;
                wait();
                continue;
            }
        }

        auto& client = std::get<ssh::SshClient>(task.client);
        // The first look after a login would count the login's own tail in it.
        const std::string latency = fresh ? std::string() : round_trip_ms(client);
        fresh = false;
        auto ram = probe(client, stats_probes[0].command);
        if (!ram.ok()) {
            task.client.emplace<std::string>(kConnectionLost);
            if (++task.consecutive_failures >= kStatsFailureLimit) break;
            wait();
            continue;
        }
        StatsPayload payload{task.node_id, {}, {}, {}, {}, {}, latency};
        if (!ram->started && !ssh::refusal_text(ram->output).empty()) {
            // The account runs no commands (an SFTP-only login, a forced command): there are
            // no figures to show, only what the server said. A cycle that got no word at all
            // proves no refusal; its figures fall back as any empty answer's do.
            payload.cpu = stats_probes[1].fallback;
            payload.disk = stats_probes[2].fallback;
            payload.uptime = stats_probes[3].fallback;
            payload.os = stats_probes[4].fallback;
            payload.refused = ssh::refusal_text(ram->output);
        } else {
            std::string values[5];
            values[0] = trim_white_space(ram->output);
            for (std::size_t i = 1; i < stats_probes.size(); ++i) values[i] = probe_value(client, i);
            payload.cpu = values[1];
            payload.ram = values[0];
            payload.disk = values[2];
            payload.uptime = values[3];
            payload.os = values[4];
        }
        (void)task.app->emit(kStatsEvent, stats_payload_json(payload));  // a lost event changes nothing
        task.consecutive_failures = 0;
        wait();
    }
    task.client.emplace<std::string>();
}

}  // namespace tessel::monitor
