#pragma once
#include "bridge/command.hpp"
#include "ssh/connection_pool.hpp"

namespace tessel::sftp {

// sftp_list_dir, sftp_read_file, sftp_write_file, sftp_create_dir, sftp_rename_file,
// sftp_delete_file, sftp_to_local and local_to_sftp: each a background command with a
// connection of its own, leased from pool (which must outlive the table).
void register_commands(bridge::CommandTable& table, ssh::ConnectionPool& pool);

}  // namespace tessel::sftp
