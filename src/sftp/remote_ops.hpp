#pragma once
// The operations behind the remote file commands and the transfers, each over one SFTP
// session that the caller opened for it (sftp_channel.hpp opens one on an SSH connection).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "sftp/session.hpp"

namespace tessel::sftp {

// One listed entry as the server reported it.
struct RemoteEntry {
    std::string name;  // the short name, made valid UTF-8
    bool is_dir = false;  // permissions present with file-type bits 0x4000
    std::uint64_t size = 0;  // 0 when the server sent no size
};

// READDIR batches collected newest first, each in the server's order; "." and ".." left out.
Result<std::vector<RemoteEntry>> list_dir(Session& session, std::string_view path);

Result<std::string> read_file(Session& session, std::string_view path);
Status write_file(Session& session, std::string_view path, std::string_view bytes);
Status create_dir(Session& session, std::string_view path);
Status rename_file(Session& session, std::string_view old_path, std::string_view new_path);
// REMOVE, then RMDIR; when both fail, REMOVE's text.
Status delete_file(Session& session, std::string_view path);

Status upload_file(Session& session, const std::string& local_path, std::string_view remote_path);
Status download_file(Session& session, std::string_view remote_path, const std::string& local_path);

}  // namespace tessel::sftp
