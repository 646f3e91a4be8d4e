#include "sftp/sftp_channel.hpp"

#include "sftp/channel_transport.hpp"
#include "sftp/remote_ops.hpp"

namespace tessel::sftp {

Result<std::unique_ptr<Session>> open_sftp(ssh::SshClient& client, SessionOptions options) {
    TRY_ASSIGN(ssh::Channel channel, client.open_channel());
    // Only the sending is awaited: the INIT goes right behind the request, and a server that
    // refuses the subsystem shows when INIT gets no VERSION.
    TRY(channel.send_subsystem("sftp"));
    return Session::start(std::make_unique<ChannelTransport>(std::move(channel)), options);
}

Status upload_file(ssh::SshClient& client, const std::string& local_path, std::string_view remote_path) {
    TRY_ASSIGN(auto session, open_sftp(client));
    return upload_file(*session, local_path, remote_path);
}

Status download_file(ssh::SshClient& client, std::string_view remote_path, const std::string& local_path) {
    TRY_ASSIGN(auto session, open_sftp(client));
    return download_file(*session, remote_path, local_path);
}

}  // namespace tessel::sftp
