#pragma once
// An SFTP session opened from an SSH connection: a fresh session channel with the "sftp"
// subsystem, initialised. The operations on it are the free functions of remote_ops.hpp.

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "sftp/session.hpp"
#include "ssh/ssh_client.hpp"

namespace tessel::sftp {

Result<std::unique_ptr<Session>> open_sftp(ssh::SshClient& client, SessionOptions options = {});

// A whole-file copy over an SFTP session of its own on the client's connection, which stays
// open afterwards for further work.
Status upload_file(ssh::SshClient& client, const std::string& local_path, std::string_view remote_path);
Status download_file(ssh::SshClient& client, std::string_view remote_path, const std::string& local_path);

}  // namespace tessel::sftp
