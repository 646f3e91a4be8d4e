#include "sftp/commands.hpp"

#include "files/base64.hpp"
#include "files/dir_entry.hpp"
#include "sftp/remote_ops.hpp"
#include "sftp/session.hpp"
#include "ssh/ssh_client.hpp"

namespace tessel::sftp {
namespace {

using bridge::Args;
using bridge::CommandContext;
using ssh::SshClient;

Result<SshClient> connect(const Args& args) {
    const auto s = args.server();
    return SshClient::connect(s.host, s.port, s.user, s.pass);
}

// The client, and with it the connection, is gone before the answer is made.
Result<Json> done(Status status) {
    if (!status.ok()) return std::move(status).take_error();
    return Json(nullptr);
}

Result<Json> sftp_list_dir(const Args& args, CommandContext&) {
    std::vector<RemoteEntry> entries;
    {
        TRY_ASSIGN(SshClient client, connect(args));
        TRY_ASSIGN(entries, client.list_dir(args.text("path")));
    }
    std::vector<files::DirEntry> listing;
    listing.reserve(entries.size());
    for (auto& e : entries) listing.push_back(files::DirEntry{std::move(e.name), e.is_dir, e.size});
    return files::serialize_dir_entries(listing);
}

Result<Json> sftp_read_file(const Args& args, CommandContext&) {
    std::string bytes;
    {
        TRY_ASSIGN(SshClient client, connect(args));
        TRY_ASSIGN(bytes, client.read_file(args.text("path")));
    }
    return Json(files::base64_encode(bytes));
}

Result<Json> sftp_write_file(const Args& args, CommandContext&) {
    // A damaged text is refused before any connection is made.
    TRY_ASSIGN(std::string bytes, files::base64_decode(args.text("content")));
    TRY_ASSIGN(SshClient client, connect(args));
    return done(client.write_file(args.text("path"), bytes));
}

Result<Json> sftp_create_dir(const Args& args, CommandContext&) {
    TRY_ASSIGN(SshClient client, connect(args));
    return done(client.create_dir(args.text("path")));
}

Result<Json> sftp_rename_file(const Args& args, CommandContext&) {
    TRY_ASSIGN(SshClient client, connect(args));
    return done(client.rename_file(args.text("oldPath"), args.text("newPath")));
}

Result<Json> sftp_delete_file(const Args& args, CommandContext&) {
    TRY_ASSIGN(SshClient client, connect(args));
    return done(client.delete_file(args.text("path")));
}

Result<Json> local_to_sftp(const Args& args, CommandContext&) {
    TRY_ASSIGN(SshClient client, connect(args));
    return done(client.upload_file(args.text("localPath"), args.text("remotePath")));
}

Result<Json> sftp_to_local(const Args& args, CommandContext&) {
    TRY_ASSIGN(SshClient client, connect(args));
    return done(client.download_file(args.text("remotePath"), args.text("localPath")));
}

}  // namespace

void register_commands(bridge::CommandTable& table) {
    using bridge::ArgType;
    using bridge::RunMode;
    using bridge::server_keys;
    const bridge::ArgSpec path{"path", ArgType::Text};
    table.add({"sftp_list_dir", server_keys({path}), RunMode::Background, sftp_list_dir});
    table.add({"sftp_read_file", server_keys({path}), RunMode::Background, sftp_read_file});
    table.add({"sftp_write_file", server_keys({path, {"content", ArgType::Text}}), RunMode::Background,
               sftp_write_file});
    table.add({"sftp_create_dir", server_keys({path}), RunMode::Background, sftp_create_dir});
    table.add({"sftp_rename_file", server_keys({{"oldPath", ArgType::Text}, {"newPath", ArgType::Text}}),
               RunMode::Background, sftp_rename_file});
    table.add({"sftp_delete_file", server_keys({path}), RunMode::Background, sftp_delete_file});
    table.add({"local_to_sftp", server_keys({{"localPath", ArgType::Text}, {"remotePath", ArgType::Text}}),
               RunMode::Background, local_to_sftp});
    table.add({"sftp_to_local", server_keys({{"remotePath", ArgType::Text}, {"localPath", ArgType::Text}}),
               RunMode::Background, sftp_to_local});
}

}  // namespace tessel::sftp
