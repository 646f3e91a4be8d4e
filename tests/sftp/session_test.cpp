// The SFTP client against OpenSSH's real sftp-server, run as a child over pipes.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "pattern.hpp"
#include "sftp/remote_ops.hpp"
#include "support/file_look.hpp"
#include "support/small_tmpfs.hpp"
#include "test_util.hpp"

namespace tessel::sftp::testing {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::names_in;

// Starts OpenSSH's sftp-server on dir. The session must report protocol version 3, know the
// hardlink, fsync, statvfs and limits extensions, and choose read and write sizes no larger than
// the server's limits.
TEST(sftp_session_test, openssh_server_extensions_are_recognised_and_its_limits_adopted) {
    TempDir dir;
    auto session = start_openssh(dir.path());
    ASSERT_TRUE(session.ok()) << session.error();
    const Session& s = **session;
    EXPECT_EQ(s.server_version(), 3u);
    EXPECT_TRUE(s.extensions().hardlink);
    EXPECT_TRUE(s.extensions().fsync);
    EXPECT_TRUE(s.extensions().statvfs);
    ASSERT_TRUE(s.extensions().limits);
    ASSERT_TRUE(s.limits().has_value());
    const Limits& l = *s.limits();
    EXPECT_GT(l.max_packet_length, 0u);
    EXPECT_GT(l.max_open_handles, 0u);
    EXPECT_LE(s.read_size(), l.max_read_length);
    EXPECT_LE(s.write_size(), l.max_write_length);
    // Each READ or WRITE size leaves at least 1024 bytes of the maximum packet for the rest of the
    // packet.
    EXPECT_LE(s.read_size() + 1024, l.max_packet_length);
    EXPECT_LE(s.write_size() + 1024, l.max_packet_length);
    // Larger than the 32 KiB a server without limits gets.
    EXPECT_GT(s.write_size(), 32u * 1024);
}

TEST(sftp_session_test, listing_leaves_out_dot_entries_and_reports_type_and_size) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    fs::create_directory(dir / "empty");
    write_local(dir / "file.txt", "12345");
    // A relative symlink to sub, to show how listings report links.
    fs::create_directory_symlink("sub", dir / "link-to-sub");
    auto session = start_openssh(dir.path());
    ASSERT_TRUE(session.ok()) << session.error();

    auto listed = list_dir(**session, ".");
    ASSERT_TRUE(listed.ok()) << listed.error();
    std::vector<std::string> names;
    for (const auto& e : *listed) {
        names.push_back(e.name);
        if (e.name == "sub" || e.name == "empty") {
            EXPECT_TRUE(e.is_dir) << e.name;
        }
        if (e.name == "file.txt") {
            EXPECT_FALSE(e.is_dir);
            EXPECT_EQ(e.size, 5u);
        }
        // sftp-server reports a link's own attributes
        if (e.name == "link-to-sub") {
            EXPECT_FALSE(e.is_dir);
        }
    }
    // The names are sorted before comparison, so the check does not depend on the order the server
    // returns them in.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"empty", "file.txt", "link-to-sub", "sub"}));

    // A folder with no entries lists as an empty vector, not an error.
    auto empty = list_dir(**session, "empty");
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE(empty->empty());
    // Both listings, including the one that found nothing, closed their directory handles.
    EXPECT_EQ((*session)->open_handles(), 0u);
}

TEST(sftp_session_test, remote_operations_answer_the_servers_status_texts) {
    TempDir dir;
    fs::create_directory(dir / "full");
    write_local(dir / "full/inside", "x");
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "existing");
    write_local(dir / "file", "data");
    write_local(dir / "old", "moved");
    auto started = start_openssh(dir.path());
    ASSERT_TRUE(started.ok()) << started.error();
    Session& s = **started;

    struct Case {
        const char* what;
        std::function<Status()> run;
        std::string expected;  // "" for success
    };
    // Turns a result into a Status and passes its error text through unchanged, so calls that
    // return results share one table with calls that return a Status.
    auto status_of = [](auto r) -> Status {
        if (r.ok()) return {};
        return fail(r.error());
    };
    // The cases run in order on one directory. Rename old to new must come before rename old to
    // newer, which then finds old gone, and made is checked on disk afterwards.
    std::vector<Case> cases = {
        {"list a missing path", [&] { return status_of(list_dir(s, "missing")); }, "No such file: No such file"},
        {"list a file", [&] { return status_of(list_dir(s, "file")); }, "No such file: No such file"},
        {"read a missing file", [&] { return status_of(read_file(s, "missing")); }, "No such file: No such file"},
        {"read a directory", [&] { return status_of(read_file(s, "full")); }, "Failure: Failure"},
        {"write into a missing directory", [&] { return write_file(s, "nodir/f", "x"); }, "No such file: No such file"},
        {"create a/b with a missing", [&] { return create_dir(s, "a/b"); }, "No such file: No such file"},
        {"create an existing directory", [&] { return create_dir(s, "existing"); }, "Failure: Failure"},
        {"create a directory", [&] { return create_dir(s, "made"); }, ""},
        {"rename a file", [&] { return rename_file(s, "old", "new"); }, ""},
        {"rename a missing file", [&] { return rename_file(s, "old", "newer"); }, "No such file: No such file"},
        {"delete a file", [&] { return delete_file(s, "file"); }, ""},
        {"delete an empty directory", [&] { return delete_file(s, "empty"); }, ""},
        {"delete a directory with contents", [&] { return delete_file(s, "full"); }, "Failure: Failure"},
        {"delete a missing path", [&] { return delete_file(s, "missing"); }, "No such file: No such file"},
    };
    for (const auto& c : cases) {
        Status st = c.run();
        EXPECT_EQ(st.ok() ? "" : st.error(), c.expected) << c.what;
    }
    // The disk shows what succeeded and that the failed calls made nothing: there is no a and no
    // nodir, and full still holds inside.
    EXPECT_TRUE(fs::is_directory(dir / "made"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(read_local(dir / "new"), "moved");
    EXPECT_FALSE(fs::exists(dir / "file"));
    EXPECT_FALSE(fs::exists(dir / "empty"));
    EXPECT_TRUE(fs::exists(dir / "full/inside"));
    EXPECT_FALSE(fs::exists(dir / "nodir"));
    EXPECT_EQ(s.open_handles(), 0u);
}

TEST(sftp_session_test, written_bytes_read_back_unchanged_at_every_size) {
    TempDir dir;
    auto started = start_openssh(dir.path());
    ASSERT_TRUE(started.ok()) << started.error();
    Session& s = **started;
    // w and r are the session's chunk sizes. w − 1, w and w + 1 land just below, on and just past
    // one write chunk, and r × 17 + 3 needs 18 reads with a 3-byte tail.
    const std::size_t w = s.write_size(), r = s.read_size();
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65'536}, w - 1, w, w + 1,
                             r * 17 + 3, std::size_t{5 * 1024 * 1024 + 7}}) {
        // Seeded with the size, so each size gets different bytes.
        std::string bytes = random_bytes(size, static_cast<unsigned>(size));
        ASSERT_TRUE(write_file(s, "f", bytes).ok()) << size;
        EXPECT_EQ(read_local(dir / "f"), bytes) << size;
        auto back = read_file(s, "f");
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_TRUE(*back == bytes) << "read back " << back->size() << " of " << size;
    }
    // A longer file is emptied before the shorter contents go in.
    ASSERT_TRUE(write_file(s, "f", "").ok());
    // After a write of 5 MiB + 7 bytes, writing nothing must leave a zero-length file.
    EXPECT_EQ(fs::file_size(dir / "f"), 0u);
}

TEST(sftp_session_test, transfers_copy_files_whole_and_replace_longer_destinations) {
    TempDir dir;
    fs::create_directory(dir / "remote");
    auto started = start_openssh(dir / "remote");
    ASSERT_TRUE(started.ok()) << started.error();
    Session& s = **started;

    for (std::size_t size : {std::size_t{0}, std::size_t{65'536}, std::size_t{9 * 1024 * 1024 + 123}}) {
        std::string bytes = random_bytes(size, static_cast<unsigned>(size) + 1);
        write_local(dir / "up", bytes);
        // The destination starts 100,000 bytes longer than the new contents, so a copy that did
        // not truncate would keep a tail and fail the comparison.
        write_local(dir / "remote/up", std::string(size + 100'000, 'x'));
        ASSERT_TRUE(upload_file(s, dir / "up", "up").ok()) << size;
        EXPECT_TRUE(read_local(dir / "remote/up") == bytes) << size;

        // The same longer starting file, on the local side, for the download.
        write_local(dir / "down", std::string(size + 100'000, 'y'));
        auto st = download_file(s, "up", dir / "down");
        ASSERT_TRUE(st.ok()) << st.error();
        EXPECT_TRUE(read_local(dir / "down") == bytes) << size;
    }
    // The uploads and downloads closed every handle they opened.
    EXPECT_EQ(s.open_handles(), 0u);
}

// OpenSSH's sftp-server with some of its extensions hidden: their names in its VERSION reply
// are changed by one letter, so the client takes them for extensions it does not know, as it
// would on a server that offers none.
class HidingExtensions : public Transport {
public:
    // Wraps another transport. Writes pass straight through, and only the first successful read is
    // altered.
    HidingExtensions(std::unique_ptr<Transport> inner, std::vector<std::string> names)
        : inner_(std::move(inner)), names_(std::move(names)) {}
    std::optional<TransportError> write_all(const std::uint8_t* data, std::size_t size, Deadline deadline) override {
        return inner_->write_all(data, size, deadline);
    }
    TransportResult<std::size_t> read_some(std::uint8_t* data, std::size_t size, Deadline deadline) override {
        auto got = inner_->read_some(data, size, deadline);
        if (got.ok() && !version_seen_) {
            // The VERSION reply is the first thing the server writes, a few hundred bytes in
            // one go: it arrives in one read.
            version_seen_ = true;
            std::string_view bytes(reinterpret_cast<const char*>(data), got.value);
            for (const auto& name : names_)
                if (auto at = bytes.find(name); at != std::string_view::npos) data[at] ^= 0x20;
        }
        return got;
    }

private:
    std::unique_ptr<Transport> inner_;
    std::vector<std::string> names_;
    // Set by the first successful read, after which reads are returned untouched.
    bool version_seen_ = false;
};

// A save, an upload or a download into a full file system fails and leaves the file it was to
// replace as it was, with no partial copy left beside it; with room, each replaces it whole
// and the file keeps its mode. Against the server as it is, and as a server without
// posix-rename@openssh.com and fsync@openssh.com, whose plain RENAME keeps an existing file.
TEST(sftp_session_test, a_copy_into_a_full_file_system_leaves_the_file_it_was_to_replace_as_it_was) {
    TempDir dir;
    // A 1 MiB tmpfs that the test can fill and empty again.
    test::SmallTmpfs disk(1024 * 1024);
    const std::string old_text(299'008, 'o');
    // The new contents are 60 bytes longer than the old, so a replacement changes the size.
    const std::string new_text = random_bytes(299'068, 7);
    write_local(dir / "new", new_text);
    write_local(dir / "remote-new", new_text);
    write_local(disk / "doc.txt", old_text);
    // A set mode, checked after each replacement to show it carried over.
    ASSERT_EQ(::chmod((disk / "doc.txt").c_str(), 0640), 0);

    struct Server {
        const char* what;
        std::vector<std::string> hidden;
    };
    for (const Server& server : {Server{"all extensions", {}},
                                 Server{"no posix-rename, no fsync", {"posix-rename@openssh.com", "fsync@openssh.com"}}}) {
        SCOPED_TRACE(server.what);
        // A fresh sftp-server rooted on the small disk, read through HidingExtensions with this
        // round's names hidden.
        auto transport = ChildTransport::spawn({OPENSSH_SFTP_SERVER}, disk.path().string());
        ASSERT_TRUE(transport);
        auto started = Session::start(std::make_unique<HidingExtensions>(std::move(transport), server.hidden));
        ASSERT_TRUE(started.ok()) << started.error();
        Session& s = **started;
        // posix-rename is recognised only when nothing is hidden.
        EXPECT_EQ(s.extensions().posix_rename, server.hidden.empty());

        struct Copy {
            const char* what;
            std::function<Status()> run;
            std::string full_answer;
        };
        // Save and upload fail on the server and answer its status text. The download fails while
        // writing locally and answers the OS error.
        const std::vector<Copy> copies = {
            {"save", [&] { return write_file(s, "doc.txt", new_text); }, "Failure: Failure"},
            {"upload", [&] { return upload_file(s, dir / "new", "doc.txt"); }, "Failure: Failure"},
            {"download", [&] { return download_file(s, dir / "remote-new", disk / "doc.txt"); },
             "No space left on device (os error 28)"},
        };
        for (const Copy& copy : copies) {
            SCOPED_TRACE(copy.what);
            // With the disk full, the copy must fail, doc.txt must still hold the old text, and no
            // file but doc.txt and the filler may be left behind.
            disk.fill();
            const Status full = copy.run();
            EXPECT_EQ(full.ok() ? "(ok)" : full.error(), copy.full_answer);
            EXPECT_TRUE(read_local(disk / "doc.txt") == old_text);
            EXPECT_EQ(names_in(disk.path().string()), (std::set<std::string>{"doc.txt", ".filler"}));

            // With room, the same copy replaces doc.txt whole and keeps its 0640 mode, and the
            // filler is gone from the folder.
            disk.room();
            const Status with_room = copy.run();
            ASSERT_TRUE(with_room.ok()) << with_room.error();
            EXPECT_TRUE(read_local(disk / "doc.txt") == new_text);
            EXPECT_EQ(mode_of(disk / "doc.txt"), 0640u);
            EXPECT_EQ(names_in(disk.path().string()), std::set<std::string>{"doc.txt"});
            // Puts the old text back so the next copy starts from the same file.
            write_local(disk / "doc.txt", old_text);
        }
        // A new file the disk has no room for is not left behind half written.
        disk.fill();
        // A new name written to the full disk fails and does not exist afterwards.
        EXPECT_FALSE(write_file(s, "made.txt", new_text).ok());
        EXPECT_FALSE(fs::exists(disk / "made.txt"));
        disk.room();
        // Every copy in this round, failed or successful, closed its handles.
        EXPECT_EQ(s.open_handles(), 0u);
    }
}

// Each transfer fails before copying anything: on a missing source, a source that is a folder, or
// a missing local folder to write into. No destination is created or changed.
TEST(sftp_session_test, a_transfer_that_cannot_open_its_source_leaves_the_destination_alone) {
    TempDir dir;
    fs::create_directory(dir / "remote");
    fs::create_directory(dir / "remote/adir");
    fs::create_directory(dir / "ldir");
    write_local(dir / "remote/kept", "remote contents");
    write_local(dir / "kept", "local contents");
    auto started = start_openssh(dir / "remote");
    ASSERT_TRUE(started.ok()) << started.error();
    Session& s = **started;

    struct Case {
        const char* what;
        std::function<Status()> run;
        std::string expected;
    };
    // The folder cases aim at the existing kept files, so a transfer that opened its destination
    // before failing would show in their contents.
    std::vector<Case> cases = {
        {"upload of a missing local file", [&] { return upload_file(s, dir / "missing", "new"); },
         "No such file or directory (os error 2)"},
        {"upload of a local directory", [&] { return upload_file(s, dir / "ldir", "kept"); },
         "Is a directory (os error 21)"},
        {"download of a missing remote file", [&] { return download_file(s, "missing", dir / "new"); },
         "No such file: No such file"},
        {"download of a remote directory", [&] { return download_file(s, "adir", dir / "kept"); },
         "Failure: Failure"},
        {"download into a missing local directory", [&] { return download_file(s, "kept", dir / "nodir/x"); },
         "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        Status st = c.run();
        EXPECT_EQ(st.ok() ? "" : st.error(), c.expected) << c.what;
    }
    // Neither new file was created, and both kept files hold their original text.
    EXPECT_FALSE(fs::exists(dir / "remote/new"));
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_EQ(read_local(dir / "remote/kept"), "remote contents");
    EXPECT_EQ(read_local(dir / "kept"), "local contents");
}

}  // namespace
}  // namespace tessel::sftp::testing
