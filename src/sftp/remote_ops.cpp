#include "sftp/remote_ops.hpp"

#include <algorithm>
#include <vector>

#include "core/utf8.hpp"
#include "sftp/file_reader.hpp"
#include "sftp/file_writer.hpp"
#include "sftp/local_file.hpp"
#include "sftp/protocol.hpp"

namespace tessel::sftp {
namespace {

constexpr std::size_t kCopyBuffer = 65'536;

// An open remote file: its CLOSE goes out when it is let go, and nobody waits for the reply.
class RemoteFile {
public:
    RemoteFile(Session& session, std::string handle) : session_(session), handle_(std::move(handle)) {}
    ~RemoteFile() { session_.close_unawaited(handle_); }
    RemoteFile(const RemoteFile&) = delete;
    RemoteFile& operator=(const RemoteFile&) = delete;
    const std::string& handle() const { return handle_; }

private:
    Session& session_;
    std::string handle_;
};

bool is_directory(const Attributes& attrs) {
    return attrs.permissions && (*attrs.permissions & 0xF000) == 0x4000;
}

// Asked before opening: the server's open of a named pipe waits for a peer that never comes,
// and a device such as /dev/zero never ends. A path that does not exist passes (a new target;
// a missing source fails at its open with the server's text), and so does a server that sends
// no permissions.
Status refuse_remote_special(Session& session, std::string_view path) {
    auto attrs = session.stat(path);
    if (!attrs.ok() || !attrs->permissions) return {};
    if (auto refusal = not_a_regular_file(path, *attrs->permissions)) return fail(*refusal);
    return {};
}

}  // namespace

std::string listing_too_long_text(std::size_t max_entries) {
    return "The listing was stopped after " + std::to_string(max_entries) +
           " entries: the server kept sending more";
}

Result<std::vector<RemoteEntry>> list_dir(Session& session, std::string_view path, std::size_t max_entries) {
    TRY_ASSIGN(std::string handle, session.opendir(path));
    std::vector<std::vector<NameEntry>> batches;
    std::size_t received = 0;
    for (;;) {
        // On a failure here the handle stays open; it ends with the session.
        TRY_ASSIGN(auto batch, session.readdir(handle));
        if (!batch) break;
        received += std::max<std::size_t>(batch->size(), 1);
        if (received > max_entries) return fail(listing_too_long_text(max_entries));
        batches.push_back(std::move(*batch));
    }
    TRY(session.close(handle));

    std::vector<RemoteEntry> entries;
    for (auto b = batches.rbegin(); b != batches.rend(); ++b) {
        for (auto& e : *b) {
            if (e.filename.empty() || e.filename == "." || e.filename == ".." ||
                e.filename.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
                continue;
            entries.push_back(RemoteEntry{utf8_lossy(e.filename), is_directory(e.attrs),
                                          e.attrs.size.value_or(0)});
        }
    }
    return entries;
}

Result<std::string> read_file(Session& session, std::string_view path) {
    TRY_ASSIGN(std::string handle, session.open(path, open_flag::read));
    RemoteFile file(session, std::move(handle));
    return read_all(session, file.handle());
}

Status write_file(Session& session, std::string_view path, std::string_view bytes) {
    TRY_ASSIGN(std::string handle,
               session.open(path, open_flag::write | open_flag::creat | open_flag::trunc));
    RemoteFile file(session, std::move(handle));
    FileWriter writer(session, file.handle());
    TRY(writer.write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return writer.finish();
}

Status create_dir(Session& session, std::string_view path) { return session.mkdir(path); }

Status rename_file(Session& session, std::string_view old_path, std::string_view new_path) {
    return session.rename(old_path, new_path);
}

Status delete_file(Session& session, std::string_view path) {
    Status removed = session.remove(path);
    if (removed.ok()) return removed;
    if (session.rmdir(path).ok()) return {};
    return removed;
}

Status upload_file(Session& session, const std::string& local_path, std::string_view remote_path,
                   const UploadSplit& split) {
    TRY_ASSIGN(LocalFile source, LocalFile::open_for_reading(local_path));
    TRY(refuse_remote_special(session, remote_path));
    TRY_ASSIGN(std::string handle,
               session.open(remote_path, open_flag::write | open_flag::creat | open_flag::trunc));
    RemoteFile destination(session, std::move(handle));
    if (split.open_session || split.pieces > 0) {
        TRY_ASSIGN(const std::uint64_t size, source.size());
        const std::size_t pieces = upload_pieces(size, session, split);
        if (pieces > 1)
            return write_in_pieces(session, destination.handle(), remote_path, source, size, pieces, split);
    }
    FileWriter writer(session, destination.handle());
    std::vector<std::uint8_t> buffer(kCopyBuffer, 0);
    for (;;) {
        TRY_ASSIGN(std::size_t n, source.read(buffer.data(), buffer.size()));
        if (n == 0) break;
        TRY(writer.write(buffer.data(), n));
    }
    return writer.finish();
}

Status download_file(Session& session, std::string_view remote_path, const std::string& local_path) {
    TRY(refuse_remote_special(session, remote_path));
    TRY_ASSIGN(std::string handle, session.open(remote_path, open_flag::read));
    RemoteFile source(session, std::move(handle));
    FileReader reader(session, source.handle());
    std::vector<std::uint8_t> buffer(kCopyBuffer, 0);
    // The first chunk is fetched before the local file is created, so a source the server
    // opens but cannot read (a directory, on OpenSSH) leaves the destination untouched.
    TRY_ASSIGN(std::size_t n, reader.read(buffer.data(), buffer.size()));
    TRY_ASSIGN(LocalFile destination, LocalFile::create_for_writing(local_path));
    while (n > 0) {
        TRY(destination.write_all(buffer.data(), n));
        TRY_ASSIGN(n, reader.read(buffer.data(), buffer.size()));
    }
    return destination.close();
}

}  // namespace tessel::sftp
