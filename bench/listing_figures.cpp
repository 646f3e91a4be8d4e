// sftp_list_dir of a large remote directory against OpenSSH's `sftp -b` with `ls -1` of it, and
// local_list_dir of a larger local one against `ls -f`. Runs alternate between the two sides.

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "figures.hpp"
#include "ssh/connection_pool.hpp"

namespace tessel::bench {
namespace {

namespace fs = std::filesystem;

// count empty files named entry-000001 ... in a new folder.
void fill_dir(const fs::path& dir, int count) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    char name[32];
    for (int i = 1; i <= count; ++i) {
        std::snprintf(name, sizeof name, "entry-%06d", i);
        const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot create " + (dir / name).string());
        ::close(fd);
    }
}

std::size_t count_lines(const std::string& text) {
    std::size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

}  // namespace

std::vector<Row> listing_figures(Bench& b, const Options& o) {
    std::vector<Row> rows;

    // A folder click after the tab's first listing: the second listing rides the first's
    // connection and SFTP session.
    const fs::path small_dir = fs::path(b.remote_scratch) / "small-listing";
    fill_dir(small_dir, 20);
    auto list_small = [&] {
        auto t = must(b.tessel.run("sftp_list_dir", b.server.args({{"path", small_dir.string()}})), "sftp_list_dir");
        if (!t.answer.is_array() || t.answer.size() != 20u)
            throw std::runtime_error("sftp_list_dir answered " + std::to_string(t.answer.size()) + " entries");
        return t.seconds;
    };
    auto first_small = [&] {
        b.tessel.pool().close_idle();
        return list_small();
    };
    const auto small_medians = alternating_medians(o.listing_runs, {first_small, list_small});
    Row second;
    second.figure = "sftp_list_dir 20 entries, second";
    second.unit = "ms";
    second.tessel = small_medians[1] * 1000;
    second.reference = small_medians[0] * 1000;
    second.reference_name = "the first (connect, log in)";
    second.target = Bound{Bound::Of::Ratio, false, 0.1};
    if (o.limits) second.limit = Bound{Bound::Of::Ratio, false, 0.4};
    second.note = "median of " + std::to_string(o.listing_runs) + "; the same folder listed twice, alternating";
    rows.push_back(second);
    fs::remove_all(small_dir);

    const fs::path remote_dir = fs::path(b.remote_scratch) / "listing";
    fill_dir(remote_dir, o.remote_entries);
    auto ours_remote = [&] {
        auto t = must(b.tessel.run("sftp_list_dir", b.server.args({{"path", remote_dir.string()}})), "sftp_list_dir");
        if (!t.answer.is_array() || t.answer.size() != static_cast<std::size_t>(o.remote_entries))
            throw std::runtime_error("sftp_list_dir answered " + std::to_string(t.answer.size()) + " entries");
        return t.seconds;
    };
    auto theirs_remote = [&] {
        auto t = must(b.openssh.sftp({"ls -1 " + openssh_word(remote_dir.string())}), "sftp ls -1");
        // sftp echoes the batch line ("sftp> ls -1 ...") before the names.
        if (count_lines(t.answer.get<std::string>()) < static_cast<std::size_t>(o.remote_entries))
            throw std::runtime_error("sftp ls -1 listed too few names");
        return t.seconds;
    };
    const auto remote_medians = alternating_medians(o.listing_runs, {ours_remote, theirs_remote});
    Row remote;
    remote.figure = "sftp_list_dir " + std::to_string(o.remote_entries) + " entries";
    remote.unit = "ms";
    remote.tessel = remote_medians[0] * 1000;
    remote.reference = remote_medians[1] * 1000;
    remote.reference_name = "sftp -b ls -1";
    remote.target = Bound{Bound::Of::Ratio, false, 0.5};
    if (o.limits) remote.limit = Bound{Bound::Of::Ratio, false, 2.0};
    remote.note = "median of " + std::to_string(o.listing_runs) +
                  "; the command on the connection kept from the run before; sftp: connect, log in, list, close";
    rows.push_back(remote);
    fs::remove_all(remote_dir);

    const fs::path local_dir = b.work / "local-listing";
    fill_dir(local_dir, o.local_entries);
    const fs::path ls_out = b.work / "ls.out";
    auto ours_local = [&] {
        auto t = must(b.tessel.run("local_list_dir", Json{{"path", local_dir.string()}}), "local_list_dir");
        if (!t.answer.is_array() || t.answer.size() != static_cast<std::size_t>(o.local_entries))
            throw std::runtime_error("local_list_dir answered " + std::to_string(t.answer.size()) + " entries");
        return t.seconds;
    };
    auto theirs_local = [&] { return must(run_local({"ls", "-f", local_dir.string()}, ls_out), "ls -f"); };
    // ls -f reads no metadata, while a listing needs each entry's type and size, which Linux's
    // directory enumeration does not carry: find reading the same metadata shows that share.
    auto find_local = [&] {
        return must(run_local({"find", local_dir.string(), "-mindepth", "1", "-maxdepth", "1", "-printf", "%y %s %f\\n"},
                              ls_out),
                    "find -printf");
    };
    const auto local_medians = alternating_medians(o.listing_runs, {ours_local, theirs_local, find_local});
    Row local;
    local.figure = "local_list_dir " + std::to_string(o.local_entries) + " entries";
    local.unit = "ms";
    local.tessel = local_medians[0] * 1000;
    local.reference = local_medians[1] * 1000;
    local.reference_name = "ls -f";
    local.target = Bound{Bound::Of::Ratio, false, 3.0};
    local.note = "median of " + std::to_string(o.listing_runs) +
                 "; tessel: the command and its answer as JSON text, ls: a new process writing the names";
    rows.push_back(local);
    Row with_metadata = local;
    with_metadata.figure = "local_list_dir " + std::to_string(o.local_entries) + " entries, beside find";
    with_metadata.reference = local_medians[2] * 1000;
    with_metadata.reference_name = "find -printf '%y %s %f'";
    with_metadata.target.reset();
    // The regression limit is held against find, which does the same work: ls -f's few
    // milliseconds swing by half on a busy machine, and the ratio with them.
    if (o.limits) with_metadata.limit = Bound{Bound::Of::Ratio, false, 3.0};
    with_metadata.note = "median of " + std::to_string(o.listing_runs) + "; the same names, types and sizes from a system tool";
    rows.push_back(with_metadata);
    fs::remove_all(local_dir);
    return rows;
}

}  // namespace tessel::bench
