// The remote file commands and the transfers through the real dispatcher, against the real
// OpenSSH sshd of the test fixture.

#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "core/runtime.hpp"
#include "files/base64.hpp"
#include "remote_scratch.hpp"
#include "sftp/commands.hpp"
#include "ssh/connection_pool.hpp"
#include "support/bridge_recorder.hpp"
#include "support/small_tmpfs.hpp"
#include "test_util.hpp"

namespace tessel::sftp::testing {
namespace {

namespace fs = std::filesystem;
using test::CommandBench;
using test::ScopedDataHome;
using test::SshdInfo;

// Registers the sftp commands into the bench's table against the bench's connection pool, so each
// call goes through the real dispatcher.
struct SftpBench : CommandBench {
    explicit SftpBench(const SshdInfo& s) : server(s) { register_commands(table, state.pool); }
    // Builds one command's arguments: the test server's connection keys plus the case's own
    // members. An empty pass means the server's real password.
    Json args(Json extra, const std::string& pass = "") const {
        Json a{{"host", server.host}, {"port", server.port}, {"user", server.user},
               {"pass", pass.empty() ? server.password : pass}};
        // A key in extra replaces a connection key of the same name.
        for (auto& [k, v] : extra.items()) a[k] = v;
        return a;
    }
    std::string run(const std::string& command, Json extra) { return call(command, args(std::move(extra))); }
    const SshdInfo& server;
};

// The answer of a command that succeeds with a JSON null value.
std::string ok_null() { return "ok: null"; }

TEST(sftp_command_test, remote_file_commands_answer_the_servers_texts) {
    ScopedDataHome data_home;
    SftpBench bench(test::test_sshd());
    RemoteScratch dir(bench.server);
    // The length 10 is given because the text holds a NUL byte (four raw bytes, then " bytes").
    // Built from a plain char pointer, the string would stop at the NUL.
    const std::string bad_utf8("\xff\xfe\x00\x80 bytes", 10);
    write_local(dir / "bytes", bad_utf8);
    dir.give(dir / "bytes");
    fs::create_directory(dir / "full");
    write_local(dir / "full/inside", "x");
    dir.give(dir / "full");
    dir.give(dir / "full/inside");

    struct Case {
        std::string command;
        Json args;
        std::string answer;
    };
    const std::string b64_hello = files::base64_encode("hello\n");
    // The cases run in order and share the server's state. The second create of "made" fails
    // because the first one made it. Each read sees the write before it. "made" can only be
    // deleted once "g", its last file, is gone. The bad content fails with symbol 10, the
    // newline's byte value, at offset 4, where it sits in "aGVs\nbG8=". The snake_case rename
    // shows that only the camelCase key names are accepted.
    const std::vector<Case> cases = {
        {"sftp_create_dir", {{"path", dir / "made"}}, ok_null()},
        {"sftp_create_dir", {{"path", dir / "made"}}, "error: Failure: Failure"},
        {"sftp_create_dir", {{"path", dir / "missing/b"}}, "error: No such file: No such file"},
        {"sftp_write_file", {{"path", dir / "made/f"}, {"content", b64_hello}}, ok_null()},
        {"sftp_read_file", {{"path", dir / "made/f"}}, "ok: \"" + b64_hello + "\""},
        {"sftp_read_file", {{"path", dir / "bytes"}}, "ok: \"" + files::base64_encode(bad_utf8) + "\""},
        {"sftp_write_file", {{"path", dir / "made/f"}, {"content", ""}}, ok_null()},
        {"sftp_read_file", {{"path", dir / "made/f"}}, "ok: \"\""},
        {"sftp_write_file", {{"path", dir / "made/f"}, {"content", "aGVs\nbG8="}},
         "error: Invalid symbol 10, offset 4."},
        {"sftp_write_file", {{"path", dir / "missing/f"}, {"content", b64_hello}},
         "error: No such file: No such file"},
        {"sftp_read_file", {{"path", dir / "missing"}}, "error: No such file: No such file"},
        {"sftp_list_dir", {{"path", dir / "missing"}}, "error: No such file: No such file"},
        {"sftp_list_dir", {{"path", dir / "made"}}, "ok: " + Json::parse(R"([{"name":"f","is_dir":false,"size":0}])").dump()},
        {"sftp_rename_file", {{"oldPath", dir / "made/f"}, {"newPath", dir / "made/g"}}, ok_null()},
        {"sftp_rename_file", {{"old_path", dir / "made/g"}, {"new_path", dir / "made/h"}},
         "error: invalid args `oldPath` for command `sftp_rename_file`: command sftp_rename_file missing "
         "required key oldPath"},
        {"sftp_delete_file", {{"path", dir / "full"}}, "error: Failure: Failure"},
        {"sftp_delete_file", {{"path", dir / "missing"}}, "error: No such file: No such file"},
        {"sftp_delete_file", {{"path", dir / "made/g"}}, ok_null()},
        {"sftp_delete_file", {{"path", dir / "made"}}, ok_null()},
    };
    // SCOPED_TRACE names the command and its arguments in any failure from this loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        EXPECT_EQ(bench.run(c.command, c.args), c.answer);
    }
    // "full" is kept because deleting a folder that still has a file in it failed.
    EXPECT_FALSE(fs::exists(dir / "made"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_TRUE(fs::exists(dir / "full/inside"));
    // Same path as before but with a wrong password, to check the authentication failure's text.
    EXPECT_EQ(bench.call("sftp_list_dir", bench.args({{"path", dir.path()}}, "wrong")),
              "error: Authentication failed");
}

// The folder holds a folder, a five-byte file and a link to the folder. The link is expected with
// is_dir false, the link as the server describes it, not what it points to.
TEST(sftp_command_test, listing_reports_directories_files_and_links_as_the_server_does) {
    ScopedDataHome data_home;
    SftpBench bench(test::test_sshd());
    RemoteScratch dir(bench.server);
    fs::create_directory(dir / "sub");
    write_local(dir / "five", "12345");
    fs::create_directory_symlink("sub", dir / "link");
    Json listed;
    {
        auto answer = bench.run("sftp_list_dir", {{"path", dir.path()}});
        ASSERT_EQ(answer.rfind("ok: ", 0), 0u) << answer;
        // Drops the "ok: " prefix to parse the JSON value.
        listed = Json::parse(answer.substr(4));
    }
    std::map<std::string, Json> by_name;
    // Entries are keyed by name because the server's order is its own.
    for (const auto& e : listed) by_name[e["name"].get<std::string>()] = e;
    ASSERT_EQ(by_name.size(), 3u) << listed.dump();
    EXPECT_EQ(by_name["sub"]["is_dir"], true);
    EXPECT_EQ(by_name["five"], Json::parse(R"({"name":"five","is_dir":false,"size":5})"));
    EXPECT_EQ(by_name["link"]["is_dir"], false);

    // A folder with no entries lists as an empty array.
    RemoteScratch empty(bench.server);
    EXPECT_EQ(bench.run("sftp_list_dir", {{"path", empty.path()}}), "ok: []");
}

TEST(sftp_command_test, transfers_copy_whole_files_and_replace_what_was_there) {
    ScopedDataHome data_home;
    SftpBench bench(test::test_sshd());
    RemoteScratch dir(bench.server);
    TempDir local;
    // Sizes are empty, 64 KiB, and 24 MiB + 17 so the last part of a large file is short. Each
    // size seeds its own random bytes (size + 5).
    for (std::size_t size : {std::size_t{0}, std::size_t{65'536}, std::size_t{24 * 1024 * 1024 + 17}}) {
        SCOPED_TRACE(size);
        const std::string bytes = random_bytes(size, static_cast<unsigned>(size) + 5);
        write_local(local / "src", bytes);
        // Longer destinations on both sides, to see them replaced.
        write_local(dir / "dst", std::string(size + 4096, 'r'));
        dir.give(dir / "dst");
        write_local(local / "back", std::string(size + 4096, 'l'));

        // The upload must replace the longer "r" file whole. An equal compare also checks that the
        // length shrank to size.
        EXPECT_EQ(bench.run("local_to_sftp", {{"localPath", local / "src"}, {"remotePath", dir / "dst"}}), ok_null());
        EXPECT_TRUE(read_local(dir / "dst") == bytes);
        EXPECT_EQ(bench.run("sftp_to_local", {{"remotePath", dir / "dst"}, {"localPath", local / "back"}}), ok_null());
        // Complete the moment the answer is there.
        EXPECT_TRUE(read_local(local / "back") == bytes);
    }
}

// Each case fails at an open, on the local or the remote side. The destinations "kept" on both
// sides must still hold their old text afterwards, and no "new" file may appear.
TEST(sftp_command_test, a_transfer_that_fails_at_an_open_leaves_the_destination_alone) {
    ScopedDataHome data_home;
    SftpBench bench(test::test_sshd());
    RemoteScratch dir(bench.server);
    TempDir local;
    fs::create_directory(dir / "readonly");
    dir.give(dir / "readonly");
    // With owner read and execute only, the folder can be listed and entered but nothing can be
    // created in it. That gives the Permission denied case.
    fs::permissions(dir / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_directory(dir / "adir");
    dir.give(dir / "adir");
    write_local(dir / "kept", "remote");
    dir.give(dir / "kept");
    write_local(local / "kept", "local");
    write_local(local / "src", "data");
    fs::create_directory(local / "ldir");

    struct Case {
        std::string command;
        Json args;
        std::string answer;
    };
    // Local failures carry the OS text with its errno (2 for missing, 21 for a directory). Remote
    // ones carry the server's status text. A remote directory as either source or destination
    // answers "Failure".
    const std::vector<Case> cases = {
        {"local_to_sftp", {{"localPath", local / "missing"}, {"remotePath", dir / "new"}},
         "error: No such file or directory (os error 2)"},
        {"local_to_sftp", {{"localPath", local / "ldir"}, {"remotePath", dir / "kept"}},
         "error: Is a directory (os error 21)"},
        {"local_to_sftp", {{"localPath", local / "src"}, {"remotePath", dir / "readonly/f"}},
         "error: Permission denied: Permission denied"},
        {"local_to_sftp", {{"localPath", local / "src"}, {"remotePath", dir / "adir"}}, "error: Failure: Failure"},
        {"sftp_to_local", {{"remotePath", dir / "missing"}, {"localPath", local / "new"}},
         "error: No such file: No such file"},
        {"sftp_to_local", {{"remotePath", dir / "adir"}, {"localPath", local / "kept"}}, "error: Failure: Failure"},
        {"sftp_to_local", {{"remotePath", dir / "kept"}, {"localPath", local / "ldir"}},
         "error: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        EXPECT_EQ(bench.run(c.command, c.args), c.answer);
    }
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_FALSE(fs::exists(dir / "readonly/f"));
    EXPECT_FALSE(fs::exists(local / "new"));
    EXPECT_EQ(read_local(dir / "kept"), "remote");
    EXPECT_EQ(read_local(local / "kept"), "local");
}

// A set, so that leftover files beside a document show up whatever order the folder lists in.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The issue's case through the real server: a remote file on a full file system, saved with a
// longer text (and uploaded over), stays as it was; so does a local one a download cannot fit.
TEST(sftp_command_test, a_save_or_copy_into_a_full_file_system_leaves_the_file_as_it_was) {
    ScopedDataHome data_home;
    SftpBench bench(test::test_sshd());
    RemoteScratch dir(bench.server);
    const passwd* pw = ::getpwnam(bench.server.user.c_str());
    ASSERT_NE(pw, nullptr);
    // A 1 MiB tmpfs mounted at the remote "full" folder and owned by the server's user, so that
    // the server can write there until the disk is full.
    test::SmallTmpfs remote_disk(1024 * 1024, dir / "full", pw->pw_uid, pw->pw_gid);
    test::SmallTmpfs local_disk(1024 * 1024);
    TempDir local;
    // The new text is 60 bytes longer than the old, so a save onto a filled disk has to grow the
    // file and fails.
    const std::string old_text(299'008, 'o');
    const std::string new_text = random_bytes(299'068, 11);
    write_local(local / "new", new_text);
    const std::string remote_doc = remote_disk / "doc.txt";
    const std::string local_doc = local_disk / "doc.txt";
    for (const std::string& doc : {remote_doc, local_doc}) {
        write_local(doc, old_text);
        ASSERT_EQ(::chmod(doc.c_str(), 0640), 0);
    }
    dir.give(remote_doc);
    write_local(dir / "source", new_text);
    dir.give(dir / "source");

    struct Case {
        std::string command;
        Json args;
        test::SmallTmpfs* disk;
        std::string doc;
        std::string full_answer;
    };
    const std::vector<Case> cases = {
        {"sftp_write_file", {{"path", remote_doc}, {"content", files::base64_encode(new_text)}}, &remote_disk,
         remote_doc, "error: Failure: Failure"},
        {"local_to_sftp", {{"localPath", local / "new"}, {"remotePath", remote_doc}}, &remote_disk, remote_doc,
         "error: Failure: Failure"},
        {"sftp_to_local", {{"remotePath", dir / "source"}, {"localPath", local_doc}}, &local_disk, local_doc,
         "error: No space left on device (os error 28)"},
    };
    // Each case runs twice. First on a full disk: the error, the document unchanged, and only the
    // document and .filler in the folder. Then after room: success, the new text, no file left
    // beside it, and the mode kept. The old text is written back at the end so that the next case
    // on the same disk starts over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        test::SmallTmpfs& disk = *c.disk;
        disk.fill();
        EXPECT_EQ(bench.run(c.command, c.args), c.full_answer);
        EXPECT_TRUE(read_local(c.doc) == old_text);
        EXPECT_EQ(names_in(disk.path().string()), (std::set<std::string>{"doc.txt", ".filler"}));
        disk.room();
        EXPECT_EQ(bench.run(c.command, c.args), ok_null());
        EXPECT_TRUE(read_local(c.doc) == new_text);
        EXPECT_EQ(names_in(disk.path().string()), std::set<std::string>{"doc.txt"});
        struct stat st{};
        ASSERT_EQ(::stat(c.doc.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        write_local(c.doc, old_text);
    }
}

// Where the server's user may write a file but not its folder, nothing can be made beside it:
// the file is written in place, as a plain write does.
TEST(sftp_command_test, a_file_in_a_remote_folder_that_is_not_writable_is_written_in_place) {
    // The folder is made read-and-enter only after its file was written and given, so the file
    // stays writable while nothing new can be made in the folder.
    ScopedDataHome data_home;
    SftpBench bench(test::test_sshd());
    RemoteScratch dir(bench.server);
    TempDir local;
    fs::create_directory(dir / "locked");
    write_local(dir / "locked/f", "old");
    dir.give(dir / "locked");
    dir.give(dir / "locked/f");
    write_local(local / "up", "uploaded");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);

    EXPECT_EQ(bench.run("sftp_write_file", {{"path", dir / "locked/f"}, {"content", files::base64_encode("saved")}}),
              ok_null());
    EXPECT_EQ(read_local(dir / "locked/f"), "saved");
    EXPECT_EQ(bench.run("local_to_sftp", {{"localPath", local / "up"}, {"remotePath", dir / "locked/f"}}), ok_null());
    EXPECT_EQ(read_local(dir / "locked/f"), "uploaded");
    // Only "f" in the folder shows that both the write and the upload went straight into the file.
    EXPECT_EQ(names_in(dir / "locked"), std::set<std::string>{"f"});
}

// A named pipe never opens or never ends, /dev/zero never ends: each end must be one regular
// file, and anything else is refused at once with the same text on either side.
TEST(sftp_command_test, a_transfer_refuses_anything_but_a_regular_file_at_either_end) {
    ScopedDataHome data_home;
    SftpBench bench(test::test_sshd());
    RemoteScratch dir(bench.server);
    TempDir local;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    dir.give(dir / "pipe");
    write_local(dir / "kept", "remote");
    dir.give(dir / "kept");
    ASSERT_EQ(::mkfifo((local / "pipe").c_str(), 0644), 0);
    write_local(local / "src", "data");
    // The refusal text names the path as the caller gave it and the kind of file it found.
    auto refused = [](const std::string& path, const char* kind) {
        return "error: Only a regular file can be transferred: " + path + " is " + kind;
    };
    struct Case {
        std::string command;
        Json args;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"local_to_sftp", {{"localPath", local / "pipe"}, {"remotePath", dir / "new"}},
         refused(local / "pipe", "a named pipe")},
        {"local_to_sftp", {{"localPath", "/dev/zero"}, {"remotePath", dir / "new"}},
         refused("/dev/zero", "a character device")},
        {"local_to_sftp", {{"localPath", local / "src"}, {"remotePath", dir / "pipe"}},
         refused(dir / "pipe", "a named pipe")},
        {"local_to_sftp", {{"localPath", local / "src"}, {"remotePath", "/dev/null"}},
         refused("/dev/null", "a character device")},
        {"sftp_to_local", {{"remotePath", dir / "pipe"}, {"localPath", local / "new"}},
         refused(dir / "pipe", "a named pipe")},
        {"sftp_to_local", {{"remotePath", "/dev/zero"}, {"localPath", local / "new"}},
         refused("/dev/zero", "a character device")},
        {"sftp_to_local", {{"remotePath", dir / "kept"}, {"localPath", local / "pipe"}},
         refused(local / "pipe", "a named pipe")},
        {"sftp_to_local", {{"remotePath", dir / "kept"}, {"localPath", "/dev/full"}},
         refused("/dev/full", "a character device")},
        // A link to a regular file is that file.
        {"sftp_to_local", {{"remotePath", dir / "kept"}, {"localPath", local / "link"}}, ok_null()},
    };
    fs::create_symlink(local / "target", local / "link");
    write_local(local / "target", "old");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        // Each answer gets an explicit 60-second wait.
        EXPECT_EQ(bench.call(c.command, bench.args(c.args), std::chrono::seconds(60)), c.answer);
    }
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_FALSE(fs::exists(local / "new"));
    EXPECT_EQ(read_local(local / "target"), "remote");
}

// Uses its own sshd so that its connection count is not shared with other tests.
TEST(sftp_command_test, the_kept_connection_closes_once_idle_and_nothing_else_stays_open) {
    ScopedDataHome data_home;
    test::ExtraSshd server;
    SftpBench bench(server.info());
    auto& pool = bench.state.pool;
    // The one-second value is the idle time after which the kept connection closes.
    pool.set_limits({8, std::chrono::seconds(1)});
    RemoteScratch dir(server.info());
    TempDir local;
    write_local(local / "src", random_bytes(1 << 20, 9));
    // An upload, a listing and a failing read, all on the same kept connection.
    ASSERT_EQ(bench.run("local_to_sftp", {{"localPath", local / "src"}, {"remotePath", dir / "f"}}), ok_null());
    ASSERT_EQ(bench.run("sftp_list_dir", {{"path", dir.path()}}).rfind("ok: [", 0), 0u);
    ASSERT_EQ(bench.run("sftp_read_file", {{"path", dir / "missing"}}), "error: No such file: No such file");
    // One connection served all three, and it goes once nobody has used it for the idle time.
    EXPECT_EQ(server.info().connection_pids().size(), 1u);
    // Polls until the server shows no connection left, which happens only after the idle time has
    // passed.
    EXPECT_TRUE(test::wait_until([&] { return server.info().connection_pids().empty(); }));
    EXPECT_TRUE(runtime::wait_idle(5000));
    // Puts default-constructed limits back so that later tests don't keep the one-second idle
    // time.
    pool.set_limits({});
}

}  // namespace
}  // namespace tessel::sftp::testing
