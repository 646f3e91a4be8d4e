/*
 * Tests the pure planning side of remote conversion, with no server involved. It covers how a
 * Windows or POSIX path is reduced to a file name and stem, and how plan_conversion derives the
 * remote input, output and result paths and the local result path. It also checks the shell
 * command each format gets. Each test runs a table of cases in a loop, and SCOPED_TRACE names the
 * input of any failing case. The expected commands wrap every path in single quotes and write each
 * embedded quote as '\'', so a name holding quotes or shell text stays one argument.
 */
#include <gtest/gtest.h>

#include "monitor/conversion_plan.hpp"

namespace {
using namespace tessel::monitor;

TEST(conversion_plan_test, file_name_and_stem_follow_windows_path_rules) {
    struct Case {
        std::string path;
        std::string name;
        std::string stem;
    };
    const Case cases[] = {
        {"C:\\data\\photo.png", "photo.png", "photo"},
        {"D:/docs/report.docx", "report.docx", "report"},
        {"C:\\mixed/sep\\archive.tar.gz", "archive.tar.gz", "archive.tar"},
        {"/home/ana/notes.txt", "notes.txt", "notes"},
        {"C:photo.png", "photo.png", "photo"},
        {"C:\\data\\folder\\", "folder", "folder"},
        {"C:\\data\\folder\\\\/", "folder", "folder"},
        {"C:\\data\\.", "data", "data"},
        {"C:\\data\\..", "", ""},
        {"C:\\", "", ""},
        {"C:", "", ""},
        {"", "", ""},
        {"\\\\server\\share", "", ""},
        {"\\\\server\\share\\clip.mov", "clip.mov", "clip"},
        {"\\\\?\\C:\\x\\y.png", "y.png", "y"},
        {"\\\\?\\UNC\\server\\share\\z.wav", "z.wav", "z"},
        {"relative\\it's.png", "it's.png", "it's"},
        {"C:\\data\\.bashrc", ".bashrc", ".bashrc"},
        {"C:\\data\\noext", "noext", "noext"},
        {"C:\\data\\trailing.", "trailing.", "trailing"},
        {"/home/ana/caf\xC3\xA9.png", "caf\xC3\xA9.png", "caf\xC3\xA9"},
        {"/home/ana/bad\xFF.png", "bad\xEF\xBF\xBD.png", "bad\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(windows_file_name(c.path), c.name);
        // The stem is taken from the name, so only the last extension goes: "archive.tar.gz" gives
        // "archive.tar", ".bashrc" keeps its dot, and "trailing." loses it.
        EXPECT_EQ(file_stem(windows_file_name(c.path)), c.stem);
    }
}

TEST(conversion_plan_test, each_format_gets_its_names_and_command) {
    struct Case {
        std::string local;
        std::string format;
        std::string input, output, result, local_result;
        std::optional<std::string> command;
    };
    // The local result is always the local path plus "." and the format, and the remote output is
    // always /tmp/converted_<name>.<format>. Only the document formats report a different remote
    // result, <stem>.<format> in /tmp, for example "report.docx" to pdf gives "/tmp/report.pdf".
    // Rejected formats such as "PNG", "jpeg" or "" still get a plan, but no command.
    const Case cases[] = {
        {"C:\\data\\photo.png", "jpg", "/tmp/photo.png", "/tmp/converted_photo.png.jpg",
         "/tmp/converted_photo.png.jpg", "C:\\data\\photo.png.jpg",
         "convert '/tmp/photo.png' '/tmp/converted_photo.png.jpg' || mogrify -format jpg '/tmp/photo.png'"},
        {"D:\\docs\\report.docx", "pdf", "/tmp/report.docx", "/tmp/converted_report.docx.pdf", "/tmp/report.pdf",
         "D:\\docs\\report.docx.pdf", "libreoffice --headless --convert-to pdf '/tmp/report.docx' --outdir /tmp/"},
        {"/a/archive.tar.gz", "pdf", "/tmp/archive.tar.gz", "/tmp/converted_archive.tar.gz.pdf",
         "/tmp/archive.tar.pdf", "/a/archive.tar.gz.pdf",
         "libreoffice --headless --convert-to pdf '/tmp/archive.tar.gz' --outdir /tmp/"},
        {"/a/notes.txt", "zip", "/tmp/notes.txt", "/tmp/converted_notes.txt.zip", "/tmp/converted_notes.txt.zip",
         "/a/notes.txt.zip", "cd /tmp && zip '/tmp/converted_notes.txt.zip' 'notes.txt'"},
        {"/a/clip.mov", "mp4", "/tmp/clip.mov", "/tmp/converted_clip.mov.mp4", "/tmp/converted_clip.mov.mp4",
         "/a/clip.mov.mp4", "ffmpeg -y -i '/tmp/clip.mov' '/tmp/converted_clip.mov.mp4'"},
        {"/a/it's.png", "webp", "/tmp/it's.png", "/tmp/converted_it's.png.webp", "/tmp/converted_it's.png.webp",
         "/a/it's.png.webp",
         "convert '/tmp/it'\\''s.png' '/tmp/converted_it'\\''s.png.webp' || mogrify -format webp '/tmp/it'\\''s.png'"},
        {"/a/it's.txt", "zip", "/tmp/it's.txt", "/tmp/converted_it's.txt.zip", "/tmp/converted_it's.txt.zip",
         "/a/it's.txt.zip", "cd /tmp && zip '/tmp/converted_it'\\''s.txt.zip' 'it'\\''s.txt'"},
        {"/a/x'; rm -rf ~; '.odt", "docx", "/tmp/x'; rm -rf ~; '.odt", "/tmp/converted_x'; rm -rf ~; '.odt.docx",
         "/tmp/x'; rm -rf ~; '.docx", "/a/x'; rm -rf ~; '.odt.docx",
         "libreoffice --headless --convert-to docx '/tmp/x'\\''; rm -rf ~; '\\''.odt' --outdir /tmp/"},
        // zip would take a leading "-" for options.
        {"/a/-m.txt", "zip", "/tmp/-m.txt", "/tmp/converted_-m.txt.zip", "/tmp/converted_-m.txt.zip",
         "/a/-m.txt.zip", "cd /tmp && zip '/tmp/converted_-m.txt.zip' './-m.txt'"},
        {"/a/s.wav", "mp3", "/tmp/s.wav", "/tmp/converted_s.wav.mp3", "/tmp/converted_s.wav.mp3", "/a/s.wav.mp3",
         "ffmpeg -y -i '/tmp/s.wav' '/tmp/converted_s.wav.mp3'"},
        {"/a/photo.png", "PNG", "/tmp/photo.png", "/tmp/converted_photo.png.PNG", "/tmp/converted_photo.png.PNG",
         "/a/photo.png.PNG", std::nullopt},
        {"/a/photo.png", "jpeg", "/tmp/photo.png", "/tmp/converted_photo.png.jpeg", "/tmp/converted_photo.png.jpeg",
         "/a/photo.png.jpeg", std::nullopt},
        {"/a/photo.png", "", "/tmp/photo.png", "/tmp/converted_photo.png.", "/tmp/converted_photo.png.",
         "/a/photo.png.", std::nullopt},
    };
    // For zip, the command changes into /tmp and passes the bare name, so the archive holds just
    // "notes.txt". A name starting with "-" gets "./" so zip cannot read it as an option.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local + " -> " + c.format);
        const auto plan = plan_conversion(c.local, c.format);
        EXPECT_EQ(plan.remote_input, c.input);
        EXPECT_EQ(plan.remote_output, c.output);
        EXPECT_EQ(plan.remote_result, c.result);
        EXPECT_EQ(plan.local_result, c.local_result);
        // The command is computed from the plan and the format together, so the same plan yields
        // no command when the format is rejected.
        EXPECT_EQ(conversion_command(plan, c.format), c.command);
    }
}

TEST(conversion_plan_test, thirteen_formats_are_accepted_exactly_as_written) {
    const std::string accepted[] = {"png", "jpg", "gif", "svg", "webp", "mp4", "mp3",
                                    "wav", "pdf", "odt", "ods", "docx", "zip"};
    for (const auto& f : accepted) EXPECT_TRUE(converter_for(f).has_value()) << f;
    // Matching is exact: case, surrounding spaces, a trailing newline or a shell character all
    // make a format fail.
    for (const std::string f : {"PNG", "Jpg", "jpeg", "tiff", "zip ", " zip", "pdf\n", "doc", "mp4;"})
        EXPECT_FALSE(converter_for(f).has_value()) << f;
}

// Cleanup quotes both paths in a single rm -f. The image fallback is where mogrify writes,
// /tmp/<stem>.<format>, so "/a/.hid" gives "/tmp/.jpg". It is empty when the source already has
// the target extension.
TEST(conversion_plan_test, clean_up_and_image_fallback_names) {
    EXPECT_EQ(cleanup_command("/tmp/photo.png", "/tmp/converted_photo.png.jpg"),
              "rm -f '/tmp/photo.png' '/tmp/converted_photo.png.jpg'");
    EXPECT_EQ(cleanup_command("/tmp/it's.png", "/tmp/it's.jpg"), "rm -f '/tmp/it'\\''s.png' '/tmp/it'\\''s.jpg'");
    struct Case {
        std::string local, format, fallback;
    };
    const Case cases[] = {
        {"/a/photo.png", "jpg", "/tmp/photo.jpg"},
        {"/a/x.tar.png", "gif", "/tmp/x.tar.gif"},
        {"/a/noext", "png", "/tmp/noext.png"},
        {"/a/.hid", "jpg", "/tmp/.jpg"},
        {"/a/photo.jpg", "jpg", ""},  // mogrify rewrites the input itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        EXPECT_EQ(image_fallback_result(plan_conversion(c.local, c.format), c.format), c.fallback);
    }
}

}  // namespace
