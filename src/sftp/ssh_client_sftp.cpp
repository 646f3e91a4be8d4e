// SshClient's SFTP operations: each opens a session on a fresh channel of the connection.

#include <libssh/libssh.h>

#include "sftp/channel_transport.hpp"
#include "sftp/remote_ops.hpp"
#include "sftp/session.hpp"
#include "ssh/ssh_client.hpp"

namespace tessel::ssh {

Result<std::unique_ptr<sftp::Session>> SshClient::open_sftp() {
    TRY_ASSIGN(Channel channel, open_channel());
    // Only the sending is awaited: the INIT goes right behind the request, and a server that
    // refuses the subsystem shows when INIT gets no VERSION.
    if (connection_->ended()) return fail(kChannelSendError);
    int rc = ssh_channel_request_subsystem(channel.raw(), "sftp");
    connection_->note_activity();
    if (rc == SSH_ERROR) return fail(kChannelSendError);
    return sftp::Session::start(std::make_unique<sftp::ChannelTransport>(std::move(channel)));
}

Result<std::vector<sftp::RemoteEntry>> SshClient::list_dir(const std::string& path) {
    TRY_ASSIGN(auto session, open_sftp());
    return sftp::list_dir(*session, path);
}

Result<std::string> SshClient::read_file(const std::string& path) {
    TRY_ASSIGN(auto session, open_sftp());
    return sftp::read_file(*session, path);
}

Status SshClient::write_file(const std::string& path, std::string_view bytes) {
    TRY_ASSIGN(auto session, open_sftp());
    return sftp::write_file(*session, path, bytes);
}

Status SshClient::create_dir(const std::string& path) {
    TRY_ASSIGN(auto session, open_sftp());
    return sftp::create_dir(*session, path);
}

Status SshClient::rename_file(const std::string& old_path, const std::string& new_path) {
    TRY_ASSIGN(auto session, open_sftp());
    return sftp::rename_file(*session, old_path, new_path);
}

Status SshClient::delete_file(const std::string& path) {
    TRY_ASSIGN(auto session, open_sftp());
    return sftp::delete_file(*session, path);
}

Status SshClient::upload_file(const std::string& local_path, const std::string& remote_path) {
    TRY_ASSIGN(auto session, open_sftp());
    return sftp::upload_file(*session, local_path, remote_path);
}

Status SshClient::download_file(const std::string& remote_path, const std::string& local_path) {
    TRY_ASSIGN(auto session, open_sftp());
    return sftp::download_file(*session, remote_path, local_path);
}

}  // namespace tessel::ssh
