// An upload cut into pieces, each over an SFTP session of its own on one connection to the real
// sshd of the test fixture (and to one of the test's own whose sftp-server cannot write past a
// file size).

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "remote_scratch.hpp"
#include "sftp/remote_ops.hpp"
#include "sftp/sftp_channel.hpp"
#include "sftp/split_upload.hpp"
#include "ssh/ssh_client.hpp"
#include "support/test_sshd.hpp"
#include "test_util.hpp"
#include "support/login_gate.hpp"

namespace tessel::sftp::testing {
namespace {

namespace fs = std::filesystem;
using test::ScopedDataHome;

// A connection with one SFTP session open, and more sessions on it for the pieces.
struct Pieces {
    explicit Pieces(const test::SshdInfo& s) {
        auto c = ssh::SshClient::connect(tessel::test::test_login_gate, s.host, s.port, s.user, s.password);
        if (!c.ok()) throw std::runtime_error("connect: " + c.error());
        client = std::make_unique<ssh::SshClient>(std::move(c).value());
        // Used by several threads at once, as a kept connection is.
        client->shared_connection()->set_shared();
        auto opened = open_sftp(*client);
        if (!opened.ok()) throw std::runtime_error("open_sftp: " + opened.error());
        first = std::move(opened).value();
    }
    UploadSplit split(std::size_t pieces) {
        UploadSplit split;
        split.pieces = pieces;
        split.open_session = [this]() -> Result<std::shared_ptr<Session>> {
            TRY_ASSIGN(std::unique_ptr<Session> s, open_sftp(*client));
            return std::shared_ptr<Session>(std::move(s));
        };
        return split;
    }
    std::unique_ptr<ssh::SshClient> client;
    std::unique_ptr<Session> first;
};

TEST(sftp_split_upload_test, an_upload_in_pieces_arrives_whole_at_every_size) {
    ScopedDataHome data_home;
    const auto& server = test::test_sshd();
    RemoteScratch dir(server);
    TempDir local;
    const std::size_t request = Pieces(server).first->write_size();

    struct Case {
        std::size_t size;
        std::size_t pieces;
    };
    const std::vector<Case> cases = {
        {0, 2},                             // nothing to cut
        {1, 3},                             // less than one request: one piece only
        {request - 1, 2},                   //
        {request * 4, 4},                   // one whole request per piece
        {request * 5 + 1, 2},               // the last piece one byte longer than the first
        {3 * 1024 * 1024 + 12'345, 3},      // pieces not a multiple of a request
        {24 * 1024 * 1024 + 17, 4},         //
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes in " + std::to_string(c.pieces) + " pieces");
        const std::string bytes = random_bytes(c.size, static_cast<unsigned>(c.size) + 11);
        write_local(local / "src", bytes);
        // A longer destination, to see it replaced.
        write_local(dir / "dst", std::string(c.size + 300'000, 'r'));
        dir.give(dir / "dst");
        // A connection of its own, opened after the slow preparation (a sanitizer build makes
        // it slow) so that its inactivity rule doesn't end it meanwhile.
        Pieces conn(server);
        const Status copied = upload_file(*conn.first, local / "src", dir / "dst", conn.split(c.pieces));
        ASSERT_TRUE(copied.ok()) << copied.error();
        EXPECT_EQ(fs::file_size(dir / "dst"), c.size);
        EXPECT_TRUE(read_local(dir / "dst") == bytes);
    }
}

// The server's sftp-server may not write past `limit_kib` into any file: every write beyond it
// is refused ("Failure"), wherever a piece is at that moment.
std::string size_limited_sftp_server(const RemoteScratch& dir, std::size_t limit_kib) {
    const std::string path = dir / ("sftp-server-" + std::to_string(limit_kib) + "k");
    write_local(path, "#!/bin/bash\n"
                      "trap '' XFSZ\n"
                      "ulimit -f " + std::to_string(limit_kib) + "\n"
                      "exec " OPENSSH_SFTP_SERVER "\n");
    ::chmod(path.c_str(), 0755);
    dir.give(path);
    return path;
}

TEST(sftp_split_upload_test, an_upload_in_pieces_that_breaks_off_leaves_nothing_behind) {
    ScopedDataHome data_home;
    RemoteScratch tools(test::test_sshd());
    TempDir local;
    const std::size_t size = 16 * 1024 * 1024 + 5;
    const std::string bytes = random_bytes(size, 7);
    write_local(local / "src", bytes);

    struct Case {
        std::size_t limit_kib;
        std::size_t pieces;
    };
    const std::vector<Case> cases = {
        {6 * 1024, 2},   // inside the first piece: the second is refused from its first write
        {12 * 1024, 2},  // inside the second piece, after the first may have finished
        {10 * 1024, 4},  // inside the third of four
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit_kib) + " KiB limit, " + std::to_string(c.pieces) + " pieces");
        test::ExtraSshd limited({"Subsystem sftp " + size_limited_sftp_server(tools, c.limit_kib)});
        RemoteScratch dir(limited.info());
        Pieces conn(limited.info());

        // What the copy in one piece answers, and what it leaves.
        const Status whole = upload_file(*conn.first, local / "src", dir / "one");
        ASSERT_FALSE(whole.ok());
        EXPECT_EQ(whole.error(), "Failure: Failure");

        const Status split = upload_file(*conn.first, local / "src", dir / "dst", conn.split(c.pieces));
        ASSERT_FALSE(split.ok());
        EXPECT_EQ(split.error(), whole.error());
        // Written beside the target until whole, and removed when it cannot be: nothing is left.
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

// Under the server's umask 0277 the file the first session creates has no write bit for its
// owner: that session writes through its open, while a further open for writing is refused.
TEST(sftp_split_upload_test, a_piece_refused_its_own_open_goes_over_the_first_session) {
    ScopedDataHome data_home;
    test::ExtraSshd umask({"Subsystem sftp " OPENSSH_SFTP_SERVER " -u 0277"});
    RemoteScratch dir(umask.info());
    TempDir local;
    const std::string bytes = random_bytes(16 * 1024 * 1024 + 3, 5);
    write_local(local / "src", bytes);
    Pieces conn(umask.info());

    const Status whole = upload_file(*conn.first, local / "src", dir / "one");
    ASSERT_TRUE(whole.ok()) << whole.error();
    const Status split = upload_file(*conn.first, local / "src", dir / "dst", conn.split(2));
    ASSERT_TRUE(split.ok()) << split.error();
    EXPECT_TRUE(read_local(dir / "dst") == bytes);
}

// The first session's server goes away while both pieces are writing: what is left must still
// be the source's start, cut by the other piece's session.
TEST(sftp_split_upload_test, a_first_session_that_breaks_leaves_the_target_alone_and_an_unbroken_start) {
    ScopedDataHome data_home;
    RemoteScratch tools(test::test_sshd());
    // Each sftp-server notes its process, in the order the sessions are opened.
    const std::string pids = tools / "pids";
    const std::string server = tools / "noting-sftp-server";
    write_local(server, "#!/bin/bash\necho $$ >> '" + pids + "'\nexec " OPENSSH_SFTP_SERVER "\n");
    ::chmod(server.c_str(), 0755);
    write_local(pids, "");
    ::chmod(pids.c_str(), 0666);
    tools.give(server);
    test::ExtraSshd noting({"Subsystem sftp " + server});
    RemoteScratch dir(noting.info());
    TempDir local;
    const std::size_t size = 64 * 1024 * 1024;
    const std::string bytes = random_bytes(size, 9);
    write_local(local / "src", bytes);
    const std::string dst = dir / "dst";

    // The kill must come while the first piece is under way; on a machine fast enough to finish
    // before it is seen, the copy is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (const std::string temp = temporary_beside(dst); !temp.empty()) fs::remove(temp);
        write_local(pids, "");
        Pieces conn(noting.info());
        std::atomic<bool> done{false};
        std::thread killer([&] {
            while (!done.load()) {
                std::error_code ec;
                // The second piece begins at half the file: past it, both pieces are writing.
                const std::string temp = temporary_beside(dst);
                if (!temp.empty() && fs::file_size(temp, ec) > size / 2 + 1024 * 1024 && !ec) {
                    const pid_t first = static_cast<pid_t>(std::stol(read_local(pids)));
                    ::kill(first, SIGKILL);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const Status copied = upload_file(*conn.first, local / "src", dst, conn.split(2));
        done.store(true);
        killer.join();
        if (copied.ok()) {
            fs::remove(dst);
            continue;
        }
        // The target never appears. The first session is gone, so the copy under its
        // temporary name cannot be removed; the cut made over the other session leaves it
        // an unbroken start.
        EXPECT_FALSE(fs::exists(dst));
        const std::string left = read_local(temporary_beside(dst));
        EXPECT_LT(left.size(), size);
        EXPECT_TRUE(left == bytes.substr(0, left.size())) << left.size() << " bytes left";
        return;
    }
    FAIL() << "every copy finished before its first session's server was killed";
}

}  // namespace
}  // namespace tessel::sftp::testing
