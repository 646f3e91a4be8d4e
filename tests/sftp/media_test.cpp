// The media viewer's files, opened through the real dispatcher and read at offsets as the web
// view asks for them: a local file, and a remote one on the fixture's real sshd.

#include <filesystem>

#include "files/media_commands.hpp"
#include "remote_scratch.hpp"
#include "sftp/remote_media.hpp"
#include "support/bridge_recorder.hpp"
#include "test_util.hpp"

namespace tessel::sftp::testing {
namespace {

using test::CommandBench;
using test::ScopedDataHome;

// Registers the local and the SFTP media commands on one table, both given the same state.media,
// so an open from either side lands in the one registry that media_close and source() search.
struct MediaBench : CommandBench {
    explicit MediaBench(const test::SshdInfo& s) : server(s) {
        files::register_media_commands(table, state.media);
        register_media_commands(table, state.pool, state.media);
    }
    // Arguments for sftp_media_open: the fixture server's host, port, user and password, plus the
    // remote path to open.
    Json remote(const std::string& path) const {
        return Json{{"host", server.host}, {"port", server.port}, {"user", server.user}, {"pass", server.password},
                    {"path", path}};
    }
    // The address an open answered ("ok: \"/media/…\"").
    static std::string address(const std::string& answer) {
        // The answer must begin with ok, a colon, a space and a quote, or the result is empty and
        // the ASSERT on the /media/ prefix fails. For ok: "/media/ab", 15 characters, it takes 15
        // − 5 − 1 = 9 characters from index 5, which drops the closing quote.
        const std::string prefix = "ok: \"";
        if (answer.rfind(prefix, 0) != 0) return "";
        return answer.substr(prefix.size(), answer.size() - prefix.size() - 1);
    }
    std::shared_ptr<files::MediaSource> source(const std::string& address) const {
        // Strips kMediaPathPrefix from an address that starts with it and looks the rest up in the
        // shared registry. After media_close the lookup gives null, and the close checks rely on
        // that.
        return state.media.find(address.substr(files::kMediaPathPrefix.size()));
    }
    // Held by reference, so the SshdInfo passed in must outlive the bench.
    const test::SshdInfo& server;
};

// Bytes that tell their own offsets apart.
std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    // Each byte is computed from its own offset, so a piece copied from the wrong place differs
    // from the matching substring of the whole.
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// Reads until size bytes arrive, because one read_at call may return fewer. An error or a zero
// count ends the loop, and the string is cut to what arrived, so a short read shows up as a length
// mismatch and not as trailing zeros.
std::string read_at(files::MediaSource& source, std::uint64_t offset, std::size_t size) {
    std::string out(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        auto got = source.read_at(offset + done, reinterpret_cast<std::uint8_t*>(out.data()) + done, size - done);
        EXPECT_TRUE(got.ok()) << got.error();
        if (!got.ok() || *got == 0) break;
        done += *got;
    }
    out.resize(done);
    return out;
}

TEST(media_test, an_opened_file_is_read_at_any_offset_through_its_token_until_it_is_closed) {
    ScopedDataHome data_home;
    MediaBench bench(test::test_sshd());
    RemoteScratch dir(bench.server);
    // Past several of the server's READ sizes, so a read spans requests in flight.
    const std::string bytes = pattern(3 * 1024 * 1024 + 12345);
    write_local(dir / "clip.webm", bytes);
    // Handed to the test user so the server, which runs as that user, can open it.
    dir.give(dir / "clip.webm");

    struct Side {
        const char* what;
        std::string command;
        Json args;
    };
    const std::vector<Side> sides = {
        {"local", "local_media_open", Json{{"path", dir / "clip.webm"}}},
        {"remote", "sftp_media_open", bench.remote(dir / "clip.webm")},
    };
    for (const Side& side : sides) {
        SCOPED_TRACE(side.what);
        const std::string url = MediaBench::address(bench.call(side.command, side.args));
        ASSERT_EQ(url.rfind("/media/", 0), 0u) << url;
        // 128 bits of token in hex: nothing of the path shows.
        EXPECT_EQ(url.size(), std::string("/media/").size() + 32);
        EXPECT_EQ(url.find("clip"), std::string::npos);
        auto source = bench.source(url);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->size(), bytes.size());
        EXPECT_EQ(source->content_type(), "video/webm");
        struct Piece {
            std::uint64_t offset;
            std::size_t size;
        };
        // The pieces are the file's start, its last ten bytes, 2,100,000 bytes from 1,000,000
        // (ending at 3,100,000, inside the 3,158,073), three bytes from 262,143 across offset
        // 262,144, and the whole file.
        for (const Piece p : {Piece{0, 100}, Piece{bytes.size() - 10, 10}, Piece{1'000'000, 2'100'000},
                              Piece{262'143, 3}, Piece{0, bytes.size()}}) {
            EXPECT_EQ(read_at(*source, p.offset, p.size), bytes.substr(p.offset, p.size)) << p.offset << "+" << p.size;
        }
        // Past the end there is nothing, and asking is no failure.
        std::uint8_t b[4];
        // An offset equal to the size asks for the first byte past the end.
        auto past = source->read_at(bytes.size(), b, sizeof b);
        ASSERT_TRUE(past.ok()) << past.error();
        EXPECT_EQ(*past, 0u);

        // Closing removes the entry, so source() finds nothing afterwards.
        EXPECT_EQ(bench.call("media_close", Json{{"url", url}}), "ok: null");
        EXPECT_EQ(bench.source(url), nullptr);
        // Twice, or an address of nobody's, is no failure either.
        EXPECT_EQ(bench.call("media_close", Json{{"url", url}}), "ok: null");
        EXPECT_EQ(bench.call("media_close", Json{{"url", "/elsewhere"}}), "ok: null");
    }
    // Each side closed the one source it opened, so the registry is empty.
    EXPECT_EQ(bench.state.media.size(), 0u);
}

// Local failures answer with the OS message and errno, and remote ones with the SFTP status name
// and message. Either way no source is registered.
TEST(media_test, what_cannot_be_opened_answers_its_text_and_holds_nothing) {
    ScopedDataHome data_home;
    MediaBench bench(test::test_sshd());
    RemoteScratch dir(bench.server);
    struct Case {
        const char* what;
        std::string command;
        Json args;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"a missing local file", "local_media_open", Json{{"path", dir / "none.png"}},
         "error: No such file or directory (os error 2)"},
        {"a local folder", "local_media_open", Json{{"path", dir.path()}}, "error: Is a directory (os error 21)"},
        {"a missing remote file", "sftp_media_open", bench.remote(dir / "none.png"), "error: No such file: No such file"},
        {"a remote folder", "sftp_media_open", bench.remote(dir.path()), "error: Failure: the path is a folder"},
    };
    for (const Case& c : cases) EXPECT_EQ(bench.call(c.command, c.args), c.answer) << c.what;
    EXPECT_EQ(bench.state.media.size(), 0u);
}

TEST(media_test, a_local_file_keeps_showing_what_was_opened_when_its_name_moves_on) {
    ScopedDataHome data_home;
    MediaBench bench(test::test_sshd());
    RemoteScratch dir(bench.server);
    write_local(dir / "a.png", "first");
    // The source comes from an open of a.png. The name is then moved away and a.png is rewritten,
    // yet reading still gives the opened bytes and the type stays the one the original name gave.
    const std::string url = MediaBench::address(bench.call("local_media_open", Json{{"path", dir / "a.png"}}));
    auto source = bench.source(url);
    ASSERT_NE(source, nullptr);
    std::filesystem::rename(dir / "a.png", dir / "b.png");
    write_local(dir / "a.png", "other bytes");
    EXPECT_EQ(read_at(*source, 0, 5), "first");
    EXPECT_EQ(source->content_type(), "image/png");
}

}  // namespace
}  // namespace tessel::sftp::testing
