#include "sftp/commands.hpp"

#include <sys/stat.h>

#include "files/base64.hpp"
#include "files/dir_entry.hpp"
#include "sftp/remote_ops.hpp"
#include "sftp/kept_session.hpp"
#include "sftp/session.hpp"
#include "sftp/sftp_channel.hpp"
#include "ssh/ssh_client.hpp"

namespace tessel::sftp {
namespace {

using bridge::Args;
using bridge::CommandContext;
using bridge::null_or_error;

// One operation on the SFTP session kept on the server's connection.
template <class Operation>
auto on_session(ssh::ConnectionPool& pool, const Args& args, Operation operation)
    -> decltype(operation(std::declval<Session&>())) {
    return on_kept_session(pool, args.server(), operation);
}

// A copy, over an SFTP session of its own on a kept connection; `copy` (Session&, Lease&)
// may take further channels on that connection from the lease.
template <class Copy>
Status on_transfer_session(ssh::ConnectionPool& pool, const Args& args, Copy copy) {
    using Opened = std::pair<ssh::ConnectionPool::Lease, std::unique_ptr<Session>>;
    TRY_ASSIGN(Opened opened, (pool.lease_and<std::unique_ptr<Session>>(
                                  args.server(), ssh::ConnectionPool::Use::Channel,
                                  [](ssh::ConnectionPool::Lease& lease) { return open_sftp(lease.client()); })));
    return copy(*opened.second, opened.first);
}

// A session for one piece of a split upload, on a further channel of the lease's connection.
Result<std::shared_ptr<Session>> open_piece_session(ssh::ConnectionPool::Lease& lease) {
    struct Held {
        ssh::ConnectionPool::Lease lease;
        std::unique_ptr<Session> session;
    };
    std::optional<ssh::ConnectionPool::Lease> extra = lease.another_channel();
    if (!extra) return fail("no channel free on the connection");
    auto held = std::make_shared<Held>(Held{std::move(*extra), nullptr});
    TRY_ASSIGN(held->session, open_sftp(held->lease.client()));
    Session* session = held->session.get();
    return std::shared_ptr<Session>(std::move(held), session);
}

Result<Json> sftp_list_dir(ssh::ConnectionPool& pool, const Args& args) {
    TRY_ASSIGN(std::vector<files::DirEntry> entries,
               on_session(pool, args, [&](Session& s) { return list_dir(s, args.text("path")); }));
    return files::serialize_dir_entries(entries);
}

Result<Json> sftp_read_file(ssh::ConnectionPool& pool, const Args& args) {
    TRY_ASSIGN(std::string bytes, on_session(pool, args, [&](Session& s) { return read_file(s, args.text("path")); }));
    return Json(files::base64_encode(bytes));
}

Result<Json> sftp_write_file(ssh::ConnectionPool& pool, const Args& args) {
    // A damaged text is refused before any connection is made.
    TRY_ASSIGN(std::string bytes, files::base64_decode(args.text("content")));
    return null_or_error(on_session(pool, args, [&](Session& s) { return write_file(s, args.text("path"), bytes); }));
}

Result<Json> sftp_create_dir(ssh::ConnectionPool& pool, const Args& args) {
    return null_or_error(on_session(pool, args, [&](Session& s) { return create_dir(s, args.text("path")); }));
}

Result<Json> sftp_rename_file(ssh::ConnectionPool& pool, const Args& args) {
    return null_or_error(
        on_session(pool, args, [&](Session& s) { return rename_file(s, args.text("oldPath"), args.text("newPath")); }));
}

Result<Json> sftp_delete_file(ssh::ConnectionPool& pool, const Args& args) {
    return null_or_error(on_session(pool, args, [&](Session& s) { return delete_file(s, args.text("path")); }));
}

// A copy this small goes over the connection's kept session: a session of its own (a channel,
// the server's sftp-server started, its greeting and limits) costs more than the copy itself,
// which for a drop of thousands of small files is most of the time. A longer copy keeps a
// session of its own, so that no listing waits behind its megabytes.
constexpr std::uint64_t kKeptSessionCopy = 1024 * 1024;

bool small_local_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_size) <= kKeptSessionCopy;
}

Result<Json> local_to_sftp(ssh::ConnectionPool& pool, const Args& args) {
    if (small_local_file(args.text("localPath")))
        return null_or_error(
            on_session(pool, args, [&](Session& s) { return upload_file(s, args.text("localPath"), args.text("remotePath")); }));
    return null_or_error(on_transfer_session(pool, args, [&](Session& s, ssh::ConnectionPool::Lease& lease) {
        UploadSplit split;
        split.open_session = [&lease]() { return open_piece_session(lease); };
        return upload_file(s, args.text("localPath"), args.text("remotePath"), split);
    }));
}

Result<Json> sftp_to_local(ssh::ConnectionPool& pool, const Args& args) {
    return null_or_error(on_transfer_session(pool, args, [&](Session& s, ssh::ConnectionPool::Lease&) {
        return download_file(s, args.text("remotePath"), args.text("localPath"));
    }));
}

// The command that runs fn(pool, args).
bridge::Handler on(ssh::ConnectionPool& pool, Result<Json> (*fn)(ssh::ConnectionPool&, const Args&)) {
    return [&pool, fn](const Args& args, CommandContext&) { return fn(pool, args); };
}

}  // namespace

void register_commands(bridge::CommandTable& table, ssh::ConnectionPool& pool) {
    using bridge::ArgType;
    using bridge::RunMode;
    using bridge::server_keys;
    const bridge::ArgSpec path{"path", ArgType::Text};
    table.add({"sftp_list_dir", server_keys({path}), RunMode::Background, on(pool, sftp_list_dir)});
    table.add({"sftp_read_file", server_keys({path}), RunMode::Background, on(pool, sftp_read_file)});
    table.add({"sftp_write_file", server_keys({path, {"content", ArgType::Text}}), RunMode::Background,
               on(pool, sftp_write_file)});
    table.add({"sftp_create_dir", server_keys({path}), RunMode::Background, on(pool, sftp_create_dir)});
    table.add({"sftp_rename_file", server_keys({{"oldPath", ArgType::Text}, {"newPath", ArgType::Text}}),
               RunMode::Background, on(pool, sftp_rename_file)});
    table.add({"sftp_delete_file", server_keys({path}), RunMode::Background, on(pool, sftp_delete_file)});
    table.add({"local_to_sftp", server_keys({{"localPath", ArgType::Text}, {"remotePath", ArgType::Text}}),
               RunMode::Background, on(pool, local_to_sftp)});
    table.add({"sftp_to_local", server_keys({{"remotePath", ArgType::Text}, {"localPath", ArgType::Text}}),
               RunMode::Background, on(pool, sftp_to_local)});
}

}  // namespace tessel::sftp
