#pragma once
// One upload spread over several SFTP sessions of one connection, each writing its own range
// of the file. Far from the server a session carries at most the server's channel window per
// round trip (OpenSSH's sshd gives a session channel 2 MiB and never more), so at 50 ms one
// session tops out near 40 MB/s whatever we keep in flight; pieces side by side multiply that.
// Close by, one session is faster: the server's CPU is the limit there, not the window.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "sftp/local_file.hpp"
#include "sftp/session.hpp"

namespace tessel::sftp {

struct UploadSplit {
    // One more SFTP session on the same connection; the pointer keeps whatever holds it open.
    // A piece whose session cannot be had goes over the first session instead.
    std::function<Result<std::shared_ptr<Session>>()> open_session;
    // 0: chosen by upload_pieces; otherwise this many (at most kMaxUploadPieces).
    std::size_t pieces = 0;
};

// Four sessions carry about four windows per round trip, and leave half of a connection's
// channels to the program's other work. A piece shorter than a few windows would spend more
// on opening its session (about three round trips) than it saves.
inline constexpr std::size_t kMaxUploadPieces = 4;
inline constexpr std::uint64_t kMinUploadPiece = 8 * 1024 * 1024;

// How many pieces an upload of `size` bytes over `session` is cut into: one unless the server
// is far (the session's quickest round trip at least its far_round_trip) and the file long.
std::size_t upload_pieces(std::uint64_t size, const Session& session, const UploadSplit& split);

// Copies `source` into the remote file that `first` has open as `handle` (opened for writing
// with truncation, so every piece finds it empty): the first piece over `first`, each other
// over a session of its own, which opens `remote_path` for writing without creating or
// truncating it. `size` is the source's size when the copy started; the last piece reads on
// to the file's end, as a copy in one piece would.
//
// The answer is the first failure of any piece, after which the others stop; once every
// session still working has had its writes answered, the file is cut back to the bytes that
// lie unbroken from its start, so a broken copy leaves a shorter file in place and never one
// with gaps. (A connection that ends leaves each server as far as it got.)
Status write_in_pieces(Session& first, const std::string& handle, std::string_view remote_path,
                       LocalFile& source, std::uint64_t size, std::size_t pieces, const UploadSplit& split);

}  // namespace tessel::sftp
