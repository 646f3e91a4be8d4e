#include "ssh/commands.hpp"

#include "ssh/ssh_client.hpp"

namespace tessel::ssh {
namespace {

using bridge::Args;
using bridge::CommandContext;

Result<Json> validate_ssh(const Args& args, CommandContext&) {
    const auto s = args.server();
    // The client goes at once: validation only proves the login.
    TRY(SshClient::connect(s.host, s.port, s.user, s.pass));
    return Json(true);
}

Result<Json> run_ssh_command(const Args& args, CommandContext&) {
    const auto s = args.server();
    TRY_ASSIGN(SshClient client, SshClient::connect(s.host, s.port, s.user, s.pass));
    TRY_ASSIGN(std::string output, client.run_command(args.text("command")));
    return Json(std::move(output));
}

}  // namespace

void register_commands(bridge::CommandTable& table) {
    using bridge::ArgSpec;
    using bridge::ArgType;
    using bridge::RunMode;
    table.add({"validate_ssh", bridge::server_keys(), RunMode::Background, validate_ssh});
    table.add({"run_ssh_command", bridge::server_keys({{"command", ArgType::Text}}), RunMode::Background,
               run_ssh_command});
}

}  // namespace tessel::ssh
