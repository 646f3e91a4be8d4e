#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "monitor/commands.hpp"
#include "sftp/remote_scratch.hpp"
#include "sftp/sftp_channel.hpp"
#include "ssh/ssh_client.hpp"
#include "support/bridge_recorder.hpp"
#include "support/test_sshd.hpp"
#include "support/login_gate.hpp"

namespace {
using namespace tessel;
using namespace tessel::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Names in the server's /tmp are shared with anything else on this machine: each carries a tag
// of this run.
std::string tagged(const std::string& stem, const std::string& ext) {
    static std::atomic<int> counter{0};
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ext;
}

void write_file(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, mode | fs::perms::group_read | fs::perms::others_read);
}

// The server's PATH: a folder of stand-ins first, then what the test names.
struct ConvertBench {
    sftp::testing::RemoteScratch standins{test_sshd()};
    std::optional<ExtraSshd> server;
    CommandBench bench;
    ScopedTempDir local{"convert"};

    explicit ConvertBench(const std::string& path_after, monitor::ConvertOptions options = {}) {
        server.emplace(std::vector<std::string>{"SetEnv PATH=" + standins.path() + ":" + path_after});
        monitor::MonitorOptions o;
        o.convert = options;
        monitor::register_commands(bench.table, bench.state.pool, o);
    }
    const SshdInfo& s() const { return server->info(); }

    // A stand-in program: sh script text.
    void standin(const std::string& name, const std::string& script) {
        const std::string path = standins / name;
        write_file(path, "#!/bin/sh\n" + script, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        standins.give(path);
    }

    std::string convert(const fs::path& local_path, const std::string& format, const std::string& pass = "") {
        Json args{{"host", s().host},   {"port", s().port},          {"user", s().user},
                  {"pass", pass.empty() ? s().password : pass}, {"localPath", local_path.string()}, {"format", format}};
        return bench.call("remote_convert_file", args, 120s);
    }
};

std::string ok_text(const std::string& text) { return "ok: " + Json(text).dump(); }

// What the SFTP client answers for a remote file that is not there.
std::string missing_file_text(const SshdInfo& s) {
    auto client = ssh::SshClient::connect(tessel::test::test_login_gate, s.host, s.port, s.user, s.password);
    if (!client.ok()) return client.error();
    auto got = sftp::download_file(*client, "/tmp/" + tagged("absent", ""), "/dev/null");
    return got.ok() ? "downloaded" : got.error();
}
std::string error_text(const std::string& text) { return "error: " + text; }

// Real ImageMagick, zip and ffmpeg on the server; a silent document converter standing in for
// LibreOffice, which records its arguments and takes longer than the inactivity rule.
TEST(remote_convert_test, conversions_bring_home_real_results_and_clean_up) {
    ScopedDataHome data_home;
    ConvertBench b("/usr/local/bin:/usr/bin:/bin");
    b.standin("libreoffice",
              "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/libreoffice.args\"\n"
              "sleep 6\n"
              "base=$(basename \"$4\")\n"
              "printf 'converted %s' \"$base\" > \"$6/${base%.*}.$3\"\n");

    const fs::path photo = b.local.path() / tagged("photo", ".png");
    command_output("convert -size 16x12 xc:blue " + shell_quote(photo.string()));
    const fs::path quoted = b.local.path() / tagged("it's", ".png");
    fs::copy_file(photo, quoted);
    const fs::path notes = b.local.path() / tagged("notes", ".txt");
    write_file(notes, "una nota\n");
    const fs::path clip = b.local.path() / tagged("clip", ".mov");
    command_output("ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=1:size=32x32:rate=5 " + shell_quote(clip.string()));
    ASSERT_TRUE(fs::exists(clip));
    const fs::path report = b.local.path() / tagged("report", ".docx");
    write_file(report, "PK fake document");
    // An old result is replaced.
    write_file(photo.string() + ".jpg", std::string(100000, 'x'));

    auto identify = [](const std::string& path) { return command_output("identify -format '%m %wx%h' " + shell_quote(path)); };
    auto brand = [](const std::string& path) {
        return command_output("ffprobe -v error -show_entries format_tags=major_brand -of default=nw=1:nk=1 " +
                        shell_quote(path));
    };
    struct Case {
        fs::path source;
        std::string format;
        std::string remote_result;  // removed by the clean-up, with /tmp/<name>
        std::function<void(const std::string& result)> check;
    };
    const std::string stem = report.stem().string();
    const Case cases[] = {
        {photo, "jpg", "/tmp/converted_" + photo.filename().string() + ".jpg",
         [&](const std::string& r) { EXPECT_EQ(identify(r), "JPEG 16x12"); }},
        {quoted, "gif", "/tmp/converted_" + quoted.filename().string() + ".gif",
         [&](const std::string& r) { EXPECT_EQ(identify(r), "GIF 16x12"); }},
        {notes, "zip", "/tmp/converted_" + notes.filename().string() + ".zip",
         [&](const std::string& r) {
             EXPECT_EQ(command_output("unzip -Z1 " + shell_quote(r)), notes.filename().string() + "\n");
             EXPECT_EQ(command_output("unzip -p " + shell_quote(r)), "una nota\n");
         }},
        {clip, "mp4", "/tmp/converted_" + clip.filename().string() + ".mp4",
         [&](const std::string& r) {
             EXPECT_EQ(brand(clip.string()), "qt  \n");
             EXPECT_EQ(brand(r), "isom\n");
         }},
        {report, "pdf", "/tmp/" + stem + ".pdf",
         [&](const std::string& r) {
             EXPECT_EQ(read_text_file(r), "converted " + report.filename().string());
             EXPECT_EQ(read_text_file(b.standins / "libreoffice.args"),
                       "--headless\n--convert-to\npdf\n/tmp/" + report.filename().string() + "\n--outdir\n/tmp/\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.filename().string() + " -> " + c.format);
        const std::string result = c.source.string() + "." + c.format;
        ASSERT_EQ(b.convert(c.source, c.format), ok_text(result));
        c.check(result);
        EXPECT_FALSE(fs::exists("/tmp/" + c.source.filename().string()));
        EXPECT_FALSE(fs::exists(c.remote_result));
    }
}

// Whatever ends the call after the upload, the user's document does not stay in the server's /tmp.
TEST(remote_convert_test, failures_answer_their_text_and_remove_the_upload) {
    ScopedDataHome data_home;
    ConvertBench b("/usr/local/bin:/usr/bin:/bin", monitor::ConvertOptions{2s});
    b.standin("libreoffice", "sleep 6\nbase=$(basename \"$4\")\n: > \"$6/${base%.*}.$3\"\n");
    ConvertBench bare("/nonexistent");

    const fs::path photo = b.local.path() / tagged("photo", ".png");
    command_output("convert -size 8x8 xc:red " + shell_quote(photo.string()));
    const fs::path slow = b.local.path() / tagged("slow", ".odt");
    write_file(slow, "doc");
    struct Case {
        ConvertBench& bench;
        fs::path source;
        std::string format;
        std::string pass;
        std::string answer;
        bool upload_left;  // only where the server has no rm to run
    };
    const Case cases[] = {
        {b, photo, "PNG", "", error_text("Formato no soportado"), false},
        {b, photo, "jpeg", "", error_text("Formato no soportado"), false},
        {b, photo, "jpg", "wrong", error_text("Authentication failed"), false},
        {b, b.local.path() / "missing.png", "jpg", "", error_text("No such file or directory (os error 2)"), false},
        {bare, photo, "jpg", "", error_text(missing_file_text(bare.s())), true},
        {b, slow, "pdf", "", error_text("La conversi\xC3\xB3n no termin\xC3\xB3 en 2 segundos"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.filename().string() + " -> " + c.format + " on " + std::to_string(c.bench.s().port));
        const std::string remote_input = "/tmp/" + c.source.filename().string();
        fs::remove(remote_input);
        EXPECT_EQ(c.bench.convert(c.source, c.format, c.pass), c.answer);
        EXPECT_EQ(fs::exists(remote_input), c.upload_left);
        EXPECT_FALSE(fs::exists(c.source.string() + "." + c.format));
        fs::remove(remote_input);
    }
    // The converter that outlasted its limit still finishes on its own.
    const std::string late = "/tmp/" + slow.stem().string() + ".pdf";
    EXPECT_TRUE(wait_until([&] { return fs::exists(late); }, 20s));
    fs::remove(late);
}

// With convert failing, mogrify writes photo.jpg beside the input: that is brought home, but
// only when it was made by this conversion.
TEST(remote_convert_test, the_image_fallback_result_is_brought_home_when_it_is_new) {
    ScopedDataHome data_home;
    ConvertBench b("/usr/bin:/bin");
    b.standin("convert", "exit 1\n");
    const fs::path photo = b.local.path() / tagged("photo", ".png");
    command_output("convert -size 8x4 xc:green " + shell_quote(photo.string()));
    const std::string fallback = "/tmp/" + photo.stem().string() + ".jpg";

    ASSERT_EQ(b.convert(photo, "jpg"), ok_text(photo.string() + ".jpg"));
    EXPECT_EQ(command_output("identify -format '%m %wx%h' " + shell_quote(photo.string() + ".jpg")), "JPEG 8x4");
    EXPECT_FALSE(fs::exists(fallback));
    EXPECT_FALSE(fs::exists("/tmp/" + photo.filename().string()));

    // A file of that name that was there before is someone else's: neither taken nor removed.
    fs::remove(photo.string() + ".jpg");
    write_file(fallback, "not ours");
    EXPECT_EQ(b.convert(photo, "jpg"), error_text(missing_file_text(b.s())));
    EXPECT_FALSE(fs::exists(photo.string() + ".jpg"));
    EXPECT_EQ(read_text_file(fallback), "not ours");
    EXPECT_FALSE(fs::exists("/tmp/" + photo.filename().string()));
    fs::remove(fallback);
}

// A conversion that fails once its converter has run (here its result cannot be written at
// home) takes its own result off the server, so the same conversion can be made again at once.
TEST(remote_convert_test, a_conversion_failed_after_its_converter_ran_can_be_made_again) {
    ScopedDataHome data_home;
    ConvertBench b("/usr/local/bin:/usr/bin:/bin");
    const fs::path photo = b.local.path() / tagged("photo", ".png");
    command_output("convert -size 6x6 xc:blue " + shell_quote(photo.string()));
    const std::string local_result = photo.string() + ".jpg";
    const std::string remote_result = "/tmp/converted_" + photo.filename().string() + ".jpg";

    fs::create_directory(local_result);  // the local result's place is taken
    const std::string failed = b.convert(photo, "jpg");
    EXPECT_EQ(failed.rfind("error: ", 0), 0u) << failed;
    EXPECT_FALSE(fs::exists(remote_result));
    EXPECT_FALSE(fs::exists("/tmp/" + photo.filename().string()));

    fs::remove(local_result);
    EXPECT_EQ(b.convert(photo, "jpg"), ok_text(local_result));
    EXPECT_EQ(command_output("identify -format '%m %wx%h' " + shell_quote(local_result)), "JPEG 6x6");
    EXPECT_FALSE(fs::exists(remote_result));
}

// A result's place already taken before the conversion (an earlier run's or another user's
// /tmp/<stem>.pdf) is never reported as the conversion's result, brought home or removed.
TEST(remote_convert_test, a_result_that_was_there_before_the_conversion_is_never_taken) {
    ScopedDataHome data_home;
    ConvertBench b("/usr/local/bin:/usr/bin:/bin");
    // Writes its result only where nothing is yet, as a converter without rights to the
    // other file would.
    b.standin("libreoffice",
              "base=$(basename \"$4\")\nout=\"$6/${base%.*}.$3\"\n"
              "[ -e \"$out\" ] || printf 'converted' > \"$out\"\n");
    const fs::path report = b.local.path() / tagged("report", ".docx");
    write_file(report, "PK fake document");
    const fs::path photo = b.local.path() / tagged("photo", ".png");
    command_output("convert -size 6x6 xc:blue " + shell_quote(photo.string()));
    struct Case {
        fs::path source;
        std::string format;
        std::string stale;     // made before the conversion, owned by someone else
        bool dangling;         // a link to nowhere rather than a file
        std::string answer;
        std::string local;     // the local result afterwards
    };
    const std::string report_stale = "/tmp/" + report.stem().string() + ".pdf";
    const std::string photo_stale = "/tmp/converted_" + photo.filename().string() + ".jpg";
    const Case cases[] = {
        {report, "pdf", report_stale, false, error_text(monitor::stale_result_text(report_stale)), "the old local result"},
        {report, "pdf", report_stale, true, error_text(monitor::stale_result_text(report_stale)), "the old local result"},
        // ImageMagick cannot write over the other user's file; its fallback's new file is the result.
        {photo, "jpg", photo_stale, false, ok_text(photo.string() + ".jpg"), "JPEG 6x6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.filename().string() + " -> " + c.format + (c.dangling ? " (dangling link)" : ""));
        const fs::path nowhere = b.local.path() / "nowhere";
        if (c.dangling)
            fs::create_symlink(nowhere, c.stale);
        else
            write_file(c.stale, "not ours");
        const std::string local_result = c.source.string() + "." + c.format;
        write_file(local_result, "the old local result");
        EXPECT_EQ(b.convert(c.source, c.format), c.answer);
        if (c.dangling) {
            EXPECT_TRUE(fs::is_symlink(c.stale));
            EXPECT_FALSE(fs::exists(nowhere));
        } else {
            EXPECT_EQ(read_text_file(c.stale), "not ours");
        }
        // Refused or not, the upload is gone.
        EXPECT_FALSE(fs::exists("/tmp/" + c.source.filename().string()));
        const std::string local = read_text_file(local_result) == "the old local result"
                                      ? "the old local result"
                                      : command_output("identify -format '%m %wx%h' " + shell_quote(local_result));
        EXPECT_EQ(local, c.local);
        fs::remove(c.stale);
        fs::remove("/tmp/" + c.source.filename().string());
        fs::remove(local_result);
    }
}

}  // namespace
