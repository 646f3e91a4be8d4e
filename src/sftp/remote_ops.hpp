#pragma once
// The operations behind the remote file commands and the transfers, each over one SFTP
// session that the caller opened for it (sftp_channel.hpp opens one on an SSH connection).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "files/dir_entry.hpp"
#include "sftp/session.hpp"
#include "sftp/split_upload.hpp"

namespace tessel::sftp {

// What a listing may hold, in bytes of this process's memory: a server that answers every
// READDIR with more names would otherwise keep it running until memory runs out. A million
// entries with names of 20 bytes count about 720 MB against it (names of up to 100 bytes fit).
inline constexpr std::size_t kMaxListingBytes = std::size_t{1} << 30;

// What one entry holds at the listing's peak, from the READDIR reply to the answer's JSON text:
// kListingEntryBytes for its DirEntry, its JSON object and the allocator's share, plus
// listing_name_bytes for the copies of its name in them and in the text. Measured (the fake
// server test): 460 bytes held per entry of an 8-byte name, 620 of 24 bytes, 1,050 of 120.
inline constexpr std::size_t kListingEntryBytes = 640;
std::size_t listing_name_bytes(std::string_view name);
std::size_t listing_entry_bytes(std::string_view name);

std::string listing_too_large_text(std::size_t entries, std::size_t max_bytes);

// READDIR batches collected newest first, each in the server's order, as the records the page
// receives: a directory is an entry whose permissions are present with file-type bits 0x4000,
// the size is 0 when the server sent none, and the name keeps the server's bytes (the bridge's
// JSON text carries those that are not UTF-8 as escapes the page hands back). "." and ".." are left
// out, and so is any name that is not one plain file name (empty, or holding "/" or NUL): the
// pages build local paths from these names, and such a name would lead outside the folder.
// Every name the server sends counts toward max_bytes, kept or not, and so does an empty batch
// (as one entry). The directory's handle is closed whatever the outcome.
Result<std::vector<files::DirEntry>> list_dir(Session& session, std::string_view path,
                                          std::size_t max_bytes = kMaxListingBytes);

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
