// The real SSH transport with a scripted SFTP peer: the fake runs as the "sftp" subsystem of a
// test sshd of its own, for what a real server won't do.

#include <chrono>

#include "core/json_text.hpp"
#include "pattern.hpp"
#include "remote_scratch.hpp"
#include "sftp/commands.hpp"
#include "sftp/remote_ops.hpp"
#include "sftp/session.hpp"
#include "sftp/sftp_channel.hpp"
#include "support/bridge_recorder.hpp"
#include "ssh/ssh_client.hpp"
#include "test_util.hpp"
#include "support/login_gate.hpp"

namespace tessel::sftp::testing {
namespace {

using test::ExtraSshd;
using test::ScopedDataHome;

std::string fake_subsystem(const std::string& scenario) {
    return "Subsystem sftp " + test::peer_program("fake_sftp_server") + " " + scenario;
}

struct FakeBench : test::CommandBench {
    explicit FakeBench(const std::string& scenario) : server({fake_subsystem(scenario)}) {
        register_commands(table, state.pool);
    }
    std::string run(const std::string& command, Json extra) {
        const auto& s = server.info();
        Json a{{"host", s.host}, {"port", s.port}, {"user", s.user}, {"pass", s.password}};
        for (auto& [k, v] : extra.items()) a[k] = v;
        // A bound for a hang: the endless folder streams a whole GiB before it is stopped, which
        // has taken over 30 s under AddressSanitizer beside another sanitizer run.
        return call(command, a, std::chrono::seconds(120));
    }
    ExtraSshd server;
};

TEST(sftp_fake_subsystem_test, misbehaving_servers_answer_clear_texts_through_the_commands) {
    ScopedDataHome data_home;
    TempDir local;
    write_local(local / "src", random_bytes(10 * 32 * 1024, 1));
    struct Case {
        std::string scenario;
        std::string command;
        Json args;
        std::string answer;
    };
    // The endless folder's batches are ten thousand names of ten bytes each.
    const std::size_t batch_bytes = 10'000 * listing_entry_bytes("f000000000");
    const std::string endless_listing_text =
        listing_too_large_text((kMaxListingBytes / batch_bytes + 1) * 10'000, kMaxListingBytes);
    const std::vector<Case> cases = {
        {"batches", "sftp_list_dir", {{"path", "/x"}},
         // The name's byte 0xFF as the page receives it, to hand back.
         "ok: " + dump_json(read_json_text(R"([{"name":"c-no-size","is_dir":false,"size":0},
                                  {"name":"c-\udcff-bad-utf8","is_dir":false,"size":1},
                                  {"name":"b-link-to-dir","is_dir":false,"size":7},
                                  {"name":"b-no-permissions","is_dir":false,"size":5},
                                  {"name":"a-dir","is_dir":true,"size":4096},
                                  {"name":"a-file","is_dir":false,"size":10}])"))},
        // Names that are not one plain name never reach the page, which builds local paths of them.
        {"hostile-names", "sftp_list_dir", {{"path", "/x"}},
         "ok: " + Json::parse(R"([{"name":"...","is_dir":false,"size":8},
                                  {"name":"back\\slash","is_dir":false,"size":9}])").dump()},
        {"endless-dir", "sftp_list_dir", {{"path", "/x"}}, "error: " + endless_listing_text},
        {"not-version", "sftp_list_dir", {{"path", "/x"}}, "error: Unexpected packet"},
        {"write-refused", "local_to_sftp", {{"localPath", local / "src"}, {"remotePath", "f"}},
         "error: Failure: disk full"},
        {"huge-packet", "sftp_read_file", {{"path", "f"}},
         "error: Bad message: the server sent a packet of 4294967295 bytes (limit 262144)"},
        {"truncated", "sftp_create_dir", {{"path", "d"}}, "error: I/O: channel closed"},
        {"short-reads", "sftp_to_local", {{"remotePath", "pattern:2000000"}, {"localPath", local / "down"}},
         "ok: null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
#if defined(__SANITIZE_THREAD__)
        // A million and a half entries parsed under ThreadSanitizer take minutes, past any bound
        // that tells a hang from a slow build; the release and AddressSanitizer runs keep it.
        if (c.scenario == "endless-dir") continue;
#endif
        FakeBench bench(c.scenario);
        EXPECT_EQ(bench.run(c.command, c.args), c.answer);
    }
    EXPECT_TRUE(read_local(local / "down") == pattern_bytes(2'000'000));
}

TEST(sftp_fake_subsystem_test, a_silent_server_ends_the_connection_by_the_inactivity_rule) {
    using namespace std::chrono;
    ScopedDataHome data_home;
    // Timed from the server's silence, which the fake marks: the login before it takes seconds
    // of its own on a loaded machine.
    TempDir marks;
    std::filesystem::permissions(marks.path(), std::filesystem::perms::all);  // the fake runs as the test user
    const std::string marker = marks / "silent";
    FakeBench bench("silent " + marker);
    const auto t0 = std::filesystem::file_time_type::clock::now();
    // The 5-second rule of the connection comes before the 10-second request time-out.
    EXPECT_EQ(bench.run("sftp_list_dir", {{"path", "/"}}), "error: I/O: Inactivity timeout");
    const auto answered = std::filesystem::file_time_type::clock::now();
    ASSERT_TRUE(std::filesystem::exists(marker)) << "the server answered everything";
    // Not before the rule: from the start (the server's last packet, its version, came a moment
    // before its marker).
    EXPECT_GE(answered - t0, seconds(5));
    // Late by less than a doubled rule would be, with room for a loaded machine: from the
    // marker, as the silence cannot have started later.
    EXPECT_LT(answered - std::filesystem::last_write_time(marker), seconds(8));
}

TEST(sftp_fake_subsystem_test, an_announced_handle_limit_is_kept_on_the_session) {
    ScopedDataHome data_home;
    ExtraSshd server({fake_subsystem("limits")});
    const auto& s = server.info();
    auto client = ssh::SshClient::connect(tessel::test::test_login_gate, s.host, s.port, s.user, s.password);
    ASSERT_TRUE(client.ok()) << client.error();
    auto session = open_sftp(*client);
    ASSERT_TRUE(session.ok()) << session.error();
    Session& sftp = **session;
    ASSERT_TRUE(sftp.limits().has_value());
    EXPECT_EQ(sftp.limits()->max_open_handles, 1u);
    auto first = sftp.open("f", 0x1A);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(sftp.open("f", 0x01).error(), "Limit exceeded: handle limit reached");
    EXPECT_EQ(sftp.opendir("/").error(), "Limit exceeded: Handle limit reached");
}

}  // namespace
}  // namespace tessel::sftp::testing
