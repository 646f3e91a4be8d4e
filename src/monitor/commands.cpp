/*
 * Registers two background commands on a bridge table: one starts or joins a server's statistics
 * stream, the other converts a local file with the server's programs and answers the local
 * result's path. Both lambdas hold the pool by reference, so the pool must outlive the table.
 */
#include "monitor/commands.hpp"

namespace tessel::monitor {

void register_commands(bridge::CommandTable& table, ssh::ConnectionPool& pool, MonitorOptions options) {
    using bridge::ArgType;
    using bridge::RunMode;
    // The table's own: its streams, so a start can join one that is running.
    auto streams = std::make_shared<StatsStreamRegistry>();
    // Every call of this command shares the same registry, so a second start for the same login
    // and node joins the running stream. The call answers null at once, and samples then arrive as
    // events.
    table.add({"start_stats_stream", bridge::server_keys({{"nodeId", ArgType::Text}}), RunMode::Background,
               [&pool, stats = options.stats, streams](const bridge::Args& args,
                                                bridge::CommandContext& ctx) -> Result<Json> {
                   StatsStreamTask task;
                   task.server = args.server();
                   task.node_id = args.text("nodeId");
                   task.app = &ctx.events;
                   task.gate = &pool.gate();
                   start_stats_stream(std::move(task), streams, stats);
                   return Json(nullptr);
               }});
    table.add({"remote_convert_file",
               bridge::server_keys({{"localPath", ArgType::Text}, {"format", ArgType::Text}}), RunMode::Background,
               [&pool, convert = options.convert](const bridge::Args& args, bridge::CommandContext&) -> Result<Json> {
                   // A failed conversion ends the command with its error text; success answers the
                   // local result path as a JSON string.
                   TRY_ASSIGN(std::string result, remote_convert_file(pool, args.server(), args.text("localPath"),
                                                                      args.text("format"), convert));
                   return Json(std::move(result));
               }});
}

}  // namespace tessel::monitor
