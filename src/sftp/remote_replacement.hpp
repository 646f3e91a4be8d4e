#pragma once
// New content for a remote file, written beside it under a temporary name and moved over it
// only once the server has confirmed every byte and closed the file: a save or an upload that
// fails part-way (a full file system, a broken connection) leaves the server's file as it was,
// and no half file under its name.
//
// The temporary file takes the old file's permission bits before any byte is written (its
// owner is the login's: SFTP can give a file to another user only as root). Where the new
// content cannot go beside the file, it is written into the file itself, opened with
// truncation as a plain write is: the folder is not writable (only the file), the server does
// not let the permissions be set, or the path is not a regular file.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "sftp/session.hpp"

namespace tessel::sftp {

class RemoteReplacement {
public:
    // Opens the temporary file beside `path` (a link followed to the file it leads to), or the
    // file itself where that cannot be; the failure is the server's text for the open.
    static Result<RemoteReplacement> begin(Session& session, std::string_view path);

    RemoteReplacement(RemoteReplacement&& other) noexcept;
    RemoteReplacement& operator=(RemoteReplacement&&) = delete;
    RemoteReplacement(const RemoteReplacement&) = delete;
    RemoteReplacement& operator=(const RemoteReplacement&) = delete;
    // Without commit: the handle is closed and the temporary file removed.
    ~RemoteReplacement();

    // The open file the bytes go to, and its path.
    const std::string& handle() const { return handle_; }
    const std::string& written_path() const { return in_place() ? target_ : temp_; }
    bool in_place() const { return temp_.empty(); }

    // Once every write is confirmed: the file flushed to the server's disk when it replaces one
    // (where the server offers fsync@openssh.com), closed with its reply awaited, and moved over the target with
    // posix-rename@openssh.com (where offered; else by moving the old file aside first, since
    // plain RENAME refuses an existing target). Any failure removes the temporary file and
    // leaves the target as it was. In place, the handle is let go as a plain write does.
    Status commit();

private:
    RemoteReplacement(Session& session, std::string target, std::string temp, std::string handle, bool existed)
        : session_(&session), target_(std::move(target)), temp_(std::move(temp)), handle_(std::move(handle)),
          existed_(existed) {}
    Status move_over();
    void discard();

    Session* session_;
    std::string target_;
    std::string temp_;
    std::string handle_;
    bool existed_ = false;
    bool open_ = true;
    bool done_ = false;
};

}  // namespace tessel::sftp
