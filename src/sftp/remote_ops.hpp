#pragma once
// The operations behind the remote file commands and the transfers, each over one SFTP
// session that the caller opened for it (sftp_channel.hpp opens one on an SSH connection).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "sftp/session.hpp"
#include "sftp/split_upload.hpp"

namespace tessel::sftp {

// One listed entry as the server reported it.
struct RemoteEntry {
    std::string name;  // the short name, made valid UTF-8
    bool is_dir = false;  // permissions present with file-type bits 0x4000
    std::uint64_t size = 0;  // 0 when the server sent no size
};

// A listing stops here with kListingTooLong: a server that answers every READDIR with more
// names would otherwise keep it running for ever. An empty batch counts as one entry.
inline constexpr std::size_t kMaxListedEntries = 200'000;
std::string listing_too_long_text(std::size_t max_entries);

// READDIR batches collected newest first, each in the server's order. "." and ".." are left
// out, and so is any name that is not one plain file name (empty, or holding "/" or NUL): the
// pages build local paths from these names, and such a name would lead outside the folder.
Result<std::vector<RemoteEntry>> list_dir(Session& session, std::string_view path,
                                          std::size_t max_entries = kMaxListedEntries);

Result<std::string> read_file(Session& session, std::string_view path);
Status write_file(Session& session, std::string_view path, std::string_view bytes);
Status create_dir(Session& session, std::string_view path);
Status rename_file(Session& session, std::string_view old_path, std::string_view new_path);
// REMOVE, then RMDIR; when both fail, REMOVE's text.
Status delete_file(Session& session, std::string_view path);

// With `split`, a long file far away goes in pieces over further sessions (split_upload.hpp).
Status upload_file(Session& session, const std::string& local_path, std::string_view remote_path,
                   const UploadSplit& split = {});
Status download_file(Session& session, std::string_view remote_path, const std::string& local_path);

}  // namespace tessel::sftp
