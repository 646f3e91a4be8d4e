#include "ssh/commands.hpp"

#include "core/stop_signal.hpp"
#include "ssh/connection_pool.hpp"
#include "ssh/shell.hpp"
#include "ssh/ssh_client.hpp"

namespace tessel::ssh {
namespace {

using bridge::Args;
using bridge::CommandContext;

// The tab's size when it gives one; a tab that does not starts at the classic 80x24.
TerminalSize terminal_size(const Args& args) {
    TerminalSize size;
    if (args.has("cols")) size.cols = args.size("cols");
    if (args.has("rows")) size.rows = args.size("rows");
    return size;
}

Result<Json> validate_ssh(StartupGate& gate, const Args& args) {
    const auto s = args.server();
    // Always a login of its own, gone at once: validation proves the credentials now, and a kept
    // connection would prove only that they once were good.
    TRY_ASSIGN(SshClient client, SshClient::connect(gate, s.host, s.port, s.user, s.pass));
    // With password logins sshd lets an account whose password has expired in, then refuses
    // every session without a terminal: the credentials work for nothing the program does.
    // Only that refusal fails the check (an SFTP-only account runs no command and is fine).
    auto run = client.run_command_with_status("true");
    if (run.ok() && is_expired_password_refusal(*run)) return fail(kPasswordExpired);
    return Json(true);
}

Result<Json> run_ssh_command(ConnectionPool& pool, const Args& args) {
    using Opened = std::pair<ConnectionPool::Lease, Channel>;
    TRY_ASSIGN(Opened opened,
               (pool.lease_and<Channel>(
                   args.server(), ConnectionPool::Use::Channel,
                   [](ConnectionPool::Lease& lease) { return lease.client().open_channel(); })));
    TRY_ASSIGN(CommandRun run, run_command_with_status_on(std::move(opened.second), args.text("command")));
    if (is_expired_password_refusal(run)) return fail(kPasswordExpired);
    return Json(std::move(run.output));
}

Result<Json> connect_ssh(SshSessions& sessions, StartupGate& gate, const Args& args, CommandContext& ctx) {
    const std::string& id = args.text("sessionId");
    const auto s = args.server();
    // A connect that failed registers nothing: its start ends unfinished.
    auto start = sessions.begin_start(id);
    if (start.closed_before()) return Json(nullptr);
    // Closing the tab stops the login where it waits: a server that stalls mid-login keeps
    // neither this task nor its socket once nobody wants the shell.
    TRY_ASSIGN(auto stop, StopSignal::make("an SSH login"));
    start.on_close([stop] { stop->stop(); });
    auto client = SshClient::connect(gate, s.host, s.port, s.user, s.pass, /*inactivity_timeout=*/false, stop->fd());
    if (!client.ok()) {
        if (stop->stopped()) return Json(nullptr);  // the tab that asked is gone
        return std::move(client).take_error();
    }
    TRY_ASSIGN(auto queue, make_input_queue());
    auto& [sender, receiver] = queue;
    TRY_ASSIGN(auto sizes, make_size_mailbox());
    TRY(open_shell(*client, ctx.events, id, std::move(receiver), terminal_size(args), sizes));
    // A close_ssh that came while connecting wins: the session is dropped here, which ends its
    // pump and its connection. The tab that asked is gone, so the answer is still null.
    start.finish(std::make_unique<SshSession>(std::move(sender), std::move(sizes), std::move(client).value()));
    return Json(nullptr);
}

Result<Json> write_ssh(SshSessions& sessions, const Args& args) {
    sessions.with(args.text("sessionId"), [&](SshSession& session) { session.send_input(args.text("data")); });
    return Json(nullptr);
}

Result<Json> resize_ssh(SshSessions& sessions, const Args& args) {
    sessions.with(args.text("sessionId"), [&](SshSession& session) { session.resize(terminal_size(args)); });
    return Json(nullptr);
}

Result<Json> close_ssh(SshSessions& sessions, const Args& args) {
    const std::string& id = args.text("sessionId");
    sessions.close(id);
    return Json(nullptr);
}

}  // namespace

void register_commands(bridge::CommandTable& table, SshSessions& sessions, ConnectionPool& pool) {
    using bridge::ArgSpec;
    using bridge::ArgType;
    using bridge::RunMode;
    table.add({"validate_ssh", bridge::server_keys(), RunMode::Background,
               [&pool](const Args& args, CommandContext&) { return validate_ssh(pool.gate(), args); }});
    table.add({"run_ssh_command", bridge::server_keys({{"command", ArgType::Text}}), RunMode::Background,
               [&pool](const Args& args, CommandContext&) { return run_ssh_command(pool, args); }});
    std::vector<ArgSpec> connect_keys{{"sessionId", ArgType::Text}};
    for (auto& key : bridge::server_keys()) connect_keys.push_back(std::move(key));
    connect_keys.push_back({"cols", ArgType::Size, /*required=*/false});
    connect_keys.push_back({"rows", ArgType::Size, /*required=*/false});
    table.add({"connect_ssh", std::move(connect_keys), RunMode::Background,
               [&sessions, &pool](const Args& args, CommandContext& ctx) {
                   return connect_ssh(sessions, pool.gate(), args, ctx);
               }});
    table.add({"write_ssh", {{"sessionId", ArgType::Text}, {"data", ArgType::RawText}}, RunMode::Immediate,
               [&sessions](const Args& args, CommandContext&) { return write_ssh(sessions, args); }});
    table.add({"resize_ssh", {{"sessionId", ArgType::Text}, {"cols", ArgType::Size}, {"rows", ArgType::Size}},
               RunMode::Immediate, [&sessions](const Args& args, CommandContext&) { return resize_ssh(sessions, args); }});
    table.add({"close_ssh", {{"sessionId", ArgType::Text}}, RunMode::Immediate,
               [&sessions](const Args& args, CommandContext&) { return close_ssh(sessions, args); }});
}

}  // namespace tessel::ssh
