#include "monitor/stats_stream.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "core/runtime.hpp"
#include "monitor/stats_payload.hpp"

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

// The opening of a session channel is one request and its confirmation: one round trip to the
// server's SSH process, without any command's own run time. Empty when the open fails (the
// first probe then tells whether the connection is lost).
std::string round_trip_ms(ssh::SshClient& client) {
    const auto start = std::chrono::steady_clock::now();
    auto channel = client.open_channel();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!channel.ok()) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", took.count());
    return text;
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
    for (;;) {
        if (!wanted()) break;
        if (!connected(task)) {
            connect(task);
            if (!connected(task)) {
                if (++task.consecutive_failures >= kStatsFailureLimit) break;
                wait();
                continue;
            }
        }

        auto& client = std::get<ssh::SshClient>(task.client);
        const std::string latency = round_trip_ms(client);
        auto ram = client.run_command(std::string(stats_probes[0].command));
        if (!ram.ok()) {
            task.client.emplace<std::string>(kConnectionLost);
            if (++task.consecutive_failures >= kStatsFailureLimit) break;
            wait();
            continue;
        }
        std::string values[5];
        values[0] = trim_white_space(*ram);
        for (std::size_t i = 1; i < stats_probes.size(); ++i) {
            // A probe the server cannot answer (BusyBox's uptime has no -p) says so in its exit
            // status; its complaint is no figure to show.
            auto run = client.run_command_with_status(std::string(stats_probes[i].command));
            values[i] = run.ok() && run->exit_status.value_or(0) == 0 ? trim_white_space(run->output)
                                                                       : std::string(stats_probes[i].fallback);
        }
        StatsPayload payload{task.node_id, values[1], values[0], values[2], values[3], values[4], latency};
        (void)task.app->emit(kStatsEvent, stats_payload_json(payload));  // a lost event changes nothing
        task.consecutive_failures = 0;
        wait();
    }
    task.client.emplace<std::string>();
}

}  // namespace tessel::monitor
