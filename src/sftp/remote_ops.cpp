#include "sftp/remote_ops.hpp"

#include <algorithm>
#include <vector>

#include "core/utf8.hpp"
#include "files/file_replacement.hpp"
#include "sftp/file_reader.hpp"
#include "sftp/file_writer.hpp"
#include "sftp/local_file.hpp"
#include "sftp/protocol.hpp"
#include "sftp/remote_replacement.hpp"

namespace tessel::sftp {
namespace {

constexpr std::size_t kCopyBuffer = 65'536;

// An open remote file or directory: unless closed and waited for, its CLOSE goes out when it
// is let go, and nobody waits for the reply, so a failing operation leaves no handle open in
// the session (a kept one lives on and the server counts its handles).
class RemoteHandle {
public:
    RemoteHandle(Session& session, std::string handle) : session_(session), handle_(std::move(handle)) {}
    ~RemoteHandle() {
        if (open_) session_.close_unawaited(handle_);
    }
    RemoteHandle(const RemoteHandle&) = delete;
    RemoteHandle& operator=(const RemoteHandle&) = delete;
    const std::string& handle() const { return handle_; }
    // CLOSE, its reply awaited.
    Status close() {
        open_ = false;
        return session_.close(handle_);
    }

private:
    Session& session_;
    std::string handle_;
    bool open_ = true;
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

std::size_t listing_name_bytes(std::string_view name) {
    // The name as JSON text: a quote or backslash takes two bytes, another control character
    // at most six (\u00XX).
    std::size_t text = 0;
    for (unsigned char c : name) text += c == '"' || c == '\\' ? 2 : c < 0x20 ? 6 : 1;
    // Its copies in the entry and the JSON object, and twice as text: the answer's, and the
    // copy that carries it to the page.
    return 2 * name.size() + 2 * text;
}

std::size_t listing_entry_bytes(std::string_view name) { return kListingEntryBytes + listing_name_bytes(name); }

std::string listing_too_large_text(std::size_t entries, std::size_t max_bytes) {
    return "The listing was stopped after " + std::to_string(entries) + " entries, at the " +
           std::to_string(max_bytes >> 20) + " MiB a listing may take: the server kept sending more";
}

Result<std::vector<files::DirEntry>> list_dir(Session& session, std::string_view path, std::size_t max_bytes) {
    TRY_ASSIGN(std::string opened, session.opendir(path));
    RemoteHandle dir(session, std::move(opened));
    // Each batch is turned into entries as it comes, so the server's long listing lines and
    // attributes are never held beyond their reply.
    std::vector<std::vector<files::DirEntry>> batches;
    std::size_t received = 0;
    std::size_t held = 0;
    for (;;) {
        TRY_ASSIGN(auto batch, session.readdir(dir.handle()));
        if (!batch) break;
        std::vector<files::DirEntry> entries;
        entries.reserve(batch->size());
        held += batch->empty() ? kListingEntryBytes : 0;
        for (auto& e : *batch) {
            if (e.filename.empty() || e.filename == "." || e.filename == ".." ||
                e.filename.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
                held += listing_entry_bytes(e.filename);
                continue;
            }
            // Valid UTF-8 can be longer than the name the server sent (a stray byte becomes three).
            entries.push_back(files::DirEntry{utf8_lossy(e.filename), is_directory(e.attrs), e.attrs.size.value_or(0)});
            held += listing_entry_bytes(entries.back().name);
        }
        received += batch->size();
        if (held > max_bytes) return fail(listing_too_large_text(received, max_bytes));
        batches.push_back(std::move(entries));
    }
    TRY(dir.close());

    std::size_t count = 0;
    for (const auto& b : batches) count += b.size();
    std::vector<files::DirEntry> entries;
    entries.reserve(count);
    for (auto b = batches.rbegin(); b != batches.rend(); ++b) {
        for (auto& e : *b) entries.push_back(std::move(e));
        b->clear();
        b->shrink_to_fit();
    }
    return entries;
}

Result<std::string> read_file(Session& session, std::string_view path) {
    TRY_ASSIGN(std::string handle, session.open(path, open_flag::read));
    RemoteHandle file(session, std::move(handle));
    return read_all(session, file.handle());
}

Status write_file(Session& session, std::string_view path, std::string_view bytes) {
    TRY_ASSIGN(RemoteReplacement file, RemoteReplacement::begin(session, path));
    FileWriter writer(session, file.handle());
    TRY(writer.write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    TRY(writer.finish());
    return file.commit();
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
    TRY_ASSIGN(RemoteReplacement destination, RemoteReplacement::begin(session, remote_path));
    if (split.open_session || split.pieces > 0) {
        TRY_ASSIGN(const std::uint64_t size, source.size());
        const std::size_t pieces = upload_pieces(size, session, split);
        if (pieces > 1) {
            TRY(write_in_pieces(session, destination.handle(), destination.written_path(), source, size, pieces,
                                split));
            return destination.commit();
        }
    }
    FileWriter writer(session, destination.handle());
    std::vector<std::uint8_t> buffer(kCopyBuffer, 0);
    for (;;) {
        TRY_ASSIGN(std::size_t n, source.read(buffer.data(), buffer.size()));
        if (n == 0) break;
        TRY(writer.write(buffer.data(), n));
    }
    TRY(writer.finish());
    return destination.commit();
}

Status download_file(Session& session, std::string_view remote_path, const std::string& local_path) {
    TRY(refuse_remote_special(session, remote_path));
    TRY_ASSIGN(std::string handle, session.open(remote_path, open_flag::read));
    RemoteHandle source(session, std::move(handle));
    FileReader reader(session, source.handle());
    std::vector<std::uint8_t> buffer(kCopyBuffer, 0);
    // The first chunk is fetched before the local file is created, so a source the server
    // opens but cannot read (a directory, on OpenSSH) leaves the destination untouched.
    TRY_ASSIGN(std::size_t n, reader.read(buffer.data(), buffer.size()));
    TRY(refuse_local_special(local_path));
    TRY_ASSIGN(files::FileReplacement destination, files::FileReplacement::begin(local_path));
    while (n > 0) {
        TRY(destination.write_all(buffer.data(), n));
        TRY_ASSIGN(n, reader.read(buffer.data(), buffer.size()));
    }
    return destination.commit();
}

}  // namespace tessel::sftp
