#include "sftp/sftp_channel.hpp"

#include "sftp/channel_transport.hpp"
#include "sftp/remote_ops.hpp"
#include "ssh/ssh_client.hpp"

namespace tessel::sftp {

Result<std::unique_ptr<Session>> open_sftp(ssh::SshClient& client, SessionOptions options) {
    TRY_ASSIGN(ssh::Channel channel, client.open_channel());
    // Only the sending is awaited: the INIT goes right behind the request, and a server that
    // refuses the subsystem shows when INIT gets no VERSION.
    TRY(channel.send_subsystem("sftp"));
    auto session = Session::start(std::make_unique<ChannelTransport>(std::move(channel)), options);
    // sshd ends the subsystem of an account whose password has expired at once and says why
    // only to sessions with an error stream, which a subsystem has not: one command asks.
    if (!session.ok()) {
        auto run = client.run_command_with_status("true");
        if (run.ok() && ssh::is_expired_password_refusal(*run)) return fail(ssh::kPasswordExpired);
    }
    return session;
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
