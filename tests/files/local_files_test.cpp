/*
 * Tests the local file commands (list, read, write, create directory, rename, delete) by calling
 * them by name with JSON arguments, as the page does, and checking either the exact success value
 * or the exact error text. Most tests build a temporary folder with files, links, FIFOs, sparse
 * files or a small full file system, then check both the answer and what is left on disk. System
 * errors come back as the system's message with its error number, while a listing of something
 * that is not a directory gets the command's own message with the path as given. Writes are
 * checked to decode before touching the file, to keep mode, owner, symlinks and hard links, and to
 * leave the old content when the disk is full. Names that are not UTF-8 are sent back in the
 * escaped form the listing gave them, to show each command reaches the file on disk.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "files/base64.hpp"
#include "files/local_files.hpp"
#include "support/command_harness.hpp"
#include "support/file_look.hpp"
#include "support/small_tmpfs.hpp"
#include "support/temp_dir.hpp"

namespace tessel::files {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::invoke;
using testing::invoke_text;
using test::mode_of;
using test::names_in;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

// Each case compares the whole string: the system's message followed by its error number in
// parentheses.
constexpr char kNoSuchFile[] = "No such file or directory (os error 2)";
constexpr char kIsADirectory[] = "Is a directory (os error 21)";
constexpr char kNotADirectory[] = "Not a directory (os error 20)";
constexpr char kFileExists[] = "File exists (os error 17)";

// An expected object with an "error" member means a failure whose text must match exactly;
// anything else is the success value, compared whole. On a mismatch, got.error() puts an ok
// answer's dumped value into the message, so the failure shows what was answered instead.
void expect_answer(const Answer& got, const Json& expected, const std::string& what) {
    if (expected.is_object() && expected.contains("error")) {
        EXPECT_FALSE(got.ok) << what;
        EXPECT_EQ(got.error(), expected.at("error").get<std::string>()) << what;
    } else {
        EXPECT_TRUE(got.ok) << what << ": " << got.error();
        EXPECT_EQ(got.value, expected) << what;
    }
}

// Builds the shape that expect_answer reads as an expected failure.
Json error(const std::string& text) { return Json{{"error", text}}; }

// Uses the same three member names as a serialized listing entry, so whole arrays can be compared
// with ==.
Json entry(const std::string& name, bool is_dir, std::uint64_t size) {
    return Json{{"name", name}, {"is_dir", is_dir}, {"size", size}};
}

// A folder with a bit of everything a listing meets.
void populate(const TempDir& dir) {
    fs::create_directory(dir / "zeta");
    write_bytes(dir / "zeta/inner", "x");
    fs::create_directory(dir / "Alpha");
    write_bytes(dir / "alpha", "hello");
    write_bytes(dir / "B.txt", "");
    // Links show up in the listing with is_dir false and the size of the link itself, which is the
    // length of its target text. For example, "dangling" points at "nowhere" and so has size 7.
    fs::create_directory_symlink(dir / "zeta", dir / "link_to_dir");
    fs::create_symlink("alpha", dir / "link_to_file");
    fs::create_symlink("nowhere", dir / "dangling");
    // A name containing a byte that is not UTF-8. The Json value keeps the raw bytes, and the
    // listing must return those same bytes.
    write_bytes(dir / "bad\xFFname", "123");
}

TEST(local_files_test, listing_answers_sorted_entries_or_the_folder_error) {
    TempDir dir;
    populate(dir);
    // The order is directories first, then files, each group in byte order, so "B.txt" comes
    // before "alpha". The size of link_to_dir is the length of its absolute target, which is why
    // it is computed from the path string.
    const Json full = Json::array({
        entry("Alpha", true, 0),
        entry("zeta", true, 0),
        entry("B.txt", false, 0),
        entry("alpha", false, 5),
        entry("bad\xFFname", false, 3),     // the bytes on disk
        entry("dangling", false, 7),        // a link's own size: the length of its target text
        entry("link_to_dir", false, (dir / "zeta").size()),
        entry("link_to_file", false, 5),
    });
    struct Case {
        std::string what;
        std::string path;
        Json expected;
    };
    // A trailing slash gives the same listing, and a link to a directory is followed when it is
    // the path itself. A file, a missing path and a dangling link all get the same message, naming
    // the path exactly as it was given.
    const std::vector<Case> cases = {
        {"a folder with dirs, files, links and a non-UTF-8 name", dir.path().string(), full},
        {"a trailing slash", dir.path().string() + "/", full},
        {"a link to a directory lists the target", dir / "link_to_dir", Json::array({entry("inner", false, 1)})},
        {"an empty folder", dir / "Alpha", Json::array()},
        {"a file", dir / "alpha", error("Directorio no existe o no es accesible: " + (dir / "alpha"))},
        {"a missing path", dir / "missing", error("Directorio no existe o no es accesible: " + (dir / "missing"))},
        {"a dangling link", dir / "dangling", error("Directorio no existe o no es accesible: " + (dir / "dangling"))},
    };
    for (const auto& c : cases) expect_answer(invoke("local_list_dir", {{"path", c.path}}), c.expected, c.what);
}

TEST(local_files_test, empty_path_and_dot_list_the_current_directory) {
    TempDir dir;
    write_bytes(dir / "here", "ab");
    fs::create_directory(dir / "sub");
    const auto before = fs::current_path();
    // The working directory is process-wide, so it is set back at the end of the test; otherwise
    // later tests would resolve relative paths inside this folder.
    fs::current_path(dir.path());
    const Json expected = Json::array({entry("sub", true, 0), entry("here", false, 2)});
    for (const std::string path : {"", "."}) {
        expect_answer(invoke("local_list_dir", {{"path", path}}), expected, "path \"" + path + "\"");
    }
    // "./" is an ordinary relative path.
    expect_answer(invoke("local_list_dir", {{"path", "./"}}), expected, "path \"./\"");
    // For a relative file path, the message repeats the argument unchanged rather than a resolved
    // absolute path.
    expect_answer(invoke("local_list_dir", {{"path", "./here"}}),
                  error("Directorio no existe o no es accesible: ./here"), "relative file");
    fs::current_path(before);
}

TEST(local_files_test, reading_answers_base64_up_to_the_editor_limit) {
    TempDir dir;
    write_bytes(dir / "empty", "");
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
    write_bytes(dir / "bytes", all_bytes);
    // Sparse files: the size is there without the disk space.
    for (auto [name, size] : {std::pair{"at_limit", kEditorReadLimit}, std::pair{"over_limit", kEditorReadLimit + 1}}) {
        // ftruncate gives the file its full size without writing any bytes. At_limit therefore
        // reads as kEditorReadLimit zero bytes.
        const int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
    }
    fs::create_directory(dir / "folder");
    fs::create_symlink("bytes", dir / "link");

    struct Case {
        std::string what;
        std::string path;
        Json expected;
    };
    // /dev/zero has a stat size of 0 and never ends. Its too-large answer shows the limit is
    // applied to the bytes actually read, not only to the size that stat reports.
    const std::vector<Case> cases = {
        {"an empty file", dir / "empty", ""},
        {"every byte value", dir / "bytes", base64_encode(all_bytes)},
        {"a link is followed", dir / "link", base64_encode(all_bytes)},
        {"one byte over the limit", dir / "over_limit", error(kFileTooLarge)},
        {"a missing file", dir / "missing", error(kNoSuchFile)},
        {"a directory", dir / "folder", error(kIsADirectory)},
        {"a path through a file", dir / "bytes/x", error(kNotADirectory)},
        {"a device without end", "/dev/zero", error(kFileTooLarge)},
    };
    for (const auto& c : cases) expect_answer(invoke("local_read_file", {{"path", c.path}}), c.expected, c.what);

    // The at-limit read is checked by length and content instead of against an encoded copy of
    // about 70 MB.
    const Answer at_limit = invoke("local_read_file", {{"path", dir / "at_limit"}});
    ASSERT_TRUE(at_limit.ok) << at_limit.error();
    const auto& text = at_limit.value.get_ref<const std::string&>();
    // Base64 gives 4 symbols per started group of 3 bytes: (52,428,800 + 2) / 3 * 4 = 69,905,068
    // characters.
    EXPECT_EQ(text.size(), (kEditorReadLimit + 2) / 3 * 4);
    EXPECT_EQ(text.find_first_not_of('A'), text.size() - 1);  // zeros; 52,428,800 % 3 == 2 leaves one "="
    // The two leftover zero bytes encode as three symbols and one pad. That is why the first
    // character that is not 'A' is the very last one.
    EXPECT_EQ(text.substr(text.size() - 4), "AAA=");
}

TEST(local_files_test, reading_a_file_of_the_last_desktop_drop_is_not_held_to_the_editor_limit) {
    TempDir dir;
    // The file is 70,000 bytes over the limit, so only its presence in the drop lets it be read.
    const std::uint64_t size = kEditorReadLimit + 70'000;
    std::string bytes(size, '\0');
    // Every 4093rd byte gets a value that depends on its position. A read that lost, shifted or
    // zeroed a block would then not match the original.
    for (std::uint64_t i = 0; i < size; i += 4093) bytes[i] = static_cast<char>(i * 7 + 1);
    write_bytes(dir / "big.bin", bytes);
    // The same bytes under a name that is never dropped, so only the drop list tells the two files
    // apart.
    write_bytes(dir / "other.bin", bytes);
    const std::string big = dir / "big.bin";

    expect_answer(invoke("local_read_file", {{"path", big}}), error(kFileTooLarge), "before any drop");
    // desktop_drops() returns the one static that the command table was registered with, so
    // setting it here changes what local_read_file allows. The drop also includes a path that does
    // not exist.
    testing::desktop_drops().set({big, dir / "missing"});
    const Answer dropped = invoke("local_read_file", {{"path", big}});
    ASSERT_TRUE(dropped.ok) << dropped.error();
    // == inside EXPECT_TRUE keeps a failure from printing two strings of about 70 MB.
    EXPECT_TRUE(dropped.value.get_ref<const std::string&>() == base64_encode(bytes)) << "not byte for byte";
    expect_answer(invoke("local_read_file", {{"path", dir / "other.bin"}}), error(kFileTooLarge), "a file not dropped");
    // A dropped path that does not exist still gets the system's not-found error, not the
    // too-large one.
    expect_answer(invoke("local_read_file", {{"path", dir / "missing"}}), error(kNoSuchFile), "a dropped path now gone");

    // The next drop replaces the last one.
    testing::desktop_drops().set({dir / "other.bin"});
    expect_answer(invoke("local_read_file", {{"path", big}}), error(kFileTooLarge), "a file of an earlier drop");
    // The drop list is static and outlives this test, so it is emptied here; later tests in the
    // process then start with no dropped files.
    testing::desktop_drops().set({});
}

TEST(local_files_test, writing_decodes_first_and_then_replaces_the_file) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    // A FIFO with no reader. The expected ENXIO is what a non-blocking open for writing returns in
    // that case, so the write fails instead of waiting.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    struct Case {
        std::string what;
        std::string path;
        std::string content;
        std::optional<std::string> before;  // the file's content before the call, if it exists
        Json expected;
        std::optional<std::string> after;  // the file's content after the call; nullopt: absent
    };
    const std::string old = "an older and longer content";
    // Each refused content leaves either the old text or no file, which shows the whole content is
    // decoded before the file is opened. "Zh==" leaves bits in 'h' that belong to no byte, so it
    // fails at offset 1. "Zm9vY" has length 5, and one symbol alone cannot make a byte.
    const std::vector<Case> cases = {
        {"empty content creates an empty file", dir / "new_empty", "", std::nullopt, nullptr, ""},
        {"empty content truncates", dir / "trunc", "", old, nullptr, ""},
        {"a shorter content replaces a longer file", dir / "shorter", "aGk=", old, nullptr, "hi"},
        {"binary content", dir / "bin", "AP8Q", std::nullopt, nullptr, std::string("\x00\xFF\x10", 3)},
        {"a line break is refused before touching the file", dir / "kept", "aGVs\nbG8=", old,
         error("Invalid symbol 10, offset 4."), old},
        {"a refused content creates nothing", dir / "not_created", "aGVsbG8", std::nullopt, error("Invalid padding"),
         std::nullopt},
        {"two symbols without padding", dir / "kept2", "Zg", old, error("Invalid padding"), old},
        {"stray bits", dir / "kept3", "Zh==", old, error("Invalid last symbol 104, offset 1."), old},
        {"a single last symbol", dir / "kept4", "Zm9vY", old, error("Invalid input length: 5"), old},
        {"a missing parent is not created", dir / "no/such/file", "aGk=", std::nullopt, error(kNoSuchFile),
         std::nullopt},
        {"a directory", dir / "folder", "aGk=", std::nullopt, error(kIsADirectory), std::nullopt},
        {"a FIFO nobody reads", dir / "fifo", "aGk=", std::nullopt, error("No such device or address (os error 6)"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        // The old content is written first, so the check after the call can tell whether a refused
        // write touched it.
        if (c.before) write_bytes(c.path, *c.before);
        expect_answer(invoke("local_write_file", {{"path", c.path}, {"content", c.content}}), c.expected, c.what);
        if (c.after) {
            EXPECT_EQ(read_bytes(c.path), *c.after) << c.what;
        } else if (!fs::is_directory(c.path) && !fs::is_fifo(c.path)) {
            EXPECT_FALSE(fs::exists(c.path)) << c.what;
        }
    }
}

// The issue's own case: a file of 299,008 bytes saved with 60 more on a full disk was left
// holding the first 299,008 bytes of the new text, neither the old text nor the new.
TEST(local_files_test, a_write_the_disk_has_no_room_for_leaves_the_file_as_it_was) {
    // A small file system, filled so that a text 60 bytes longer than the old 299,008 finds no
    // room, whether beside the old file or over it.
    test::SmallTmpfs disk(1024 * 1024);
    const std::string old_text(299'008, 'o');
    const std::string new_text = std::string(299'068, 'n');
    write_bytes(disk / "doc.txt", old_text);
    // An unusual mode, checked at the end to show that the file which replaces the old one takes
    // the old one's mode.
    ASSERT_EQ(::chmod((disk / "doc.txt").c_str(), 0640), 0);
    disk.fill();

    struct Case {
        std::string what;
        std::string name;
        std::string content;
        std::optional<std::string> after;  // nullopt: no such file
    };
    const std::vector<Case> cases = {
        {"a longer text over a file", "doc.txt", new_text, old_text},
        {"a new file", "new.txt", new_text, std::nullopt},
    };
    const std::string kNoSpace = "No space left on device (os error 28)";
    for (const auto& c : cases) {
        const Answer got = invoke("local_write_file", {{"path", disk / c.name}, {"content", base64_encode(c.content)}});
        expect_answer(got, error(kNoSpace), c.what);
        // Compared with == so a failure does not print about 299,008 characters.
        if (c.after)
            EXPECT_TRUE(read_bytes(disk / c.name) == *c.after) << c.what;
        else
            EXPECT_FALSE(fs::exists(disk / c.name)) << c.what;
        // A failed write leaves no temporary name in the folder: only the document and the filler
        // remain.
        EXPECT_EQ(names_in(disk.path().string()), (std::set<std::string>{"doc.txt", ".filler"})) << c.what;
    }

    disk.room();
    // With space again, the same write succeeds and replaces the whole text.
    expect_answer(invoke("local_write_file", {{"path", disk / "doc.txt"}, {"content", base64_encode(new_text)}}),
                  nullptr, "with room again");
    EXPECT_TRUE(read_bytes(disk / "doc.txt") == new_text);
    EXPECT_EQ(mode_of(disk / "doc.txt"), 0640u);
    // After room(), the folder holds only the document, again with no temporary file beside it.
    EXPECT_EQ(names_in(disk.path().string()), std::set<std::string>{"doc.txt"});
}

// A replaced file is a new file under the old name: it must carry what the old one had, and
// where it cannot, the bytes go into the old file itself.
TEST(local_files_test, a_write_keeps_the_files_mode_owner_links_and_hard_links) {
    TempDir dir;
    const std::string text = "new content\n";
    write_bytes(dir / "private", "secret");
    ASSERT_EQ(::chmod((dir / "private").c_str(), 0600), 0);
    write_bytes(dir / "script", "#!/bin/sh\n");
    // The mode includes the set-user-ID bit, and the test expects it to survive the write.
    ASSERT_EQ(::chmod((dir / "script").c_str(), 04751), 0);
    write_bytes(dir / "theirs", "x");
    // Giving the file to uid and gid 65534 needs the test to run as root. The rewritten file must
    // still belong to them.
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
    write_bytes(dir / "target", "x");
    // Writing through a symlink must change the target and leave the link itself a link.
    fs::create_symlink("target", dir / "link");
    write_bytes(dir / "one", "x");
    // Two names for one file. If the write replaced "one" with a new file, "two" would keep the
    // old bytes, so reading "two" shows whether the bytes went into the existing file.
    fs::create_hard_link(dir / "one", dir / "two");

    for (const char* name : {"private", "script", "theirs", "link", "one"})
        expect_answer(invoke("local_write_file", {{"path", dir / name}, {"content", base64_encode(text)}}), nullptr,
                      name);
    EXPECT_EQ(mode_of(dir / "private"), 0600u);
    EXPECT_EQ(mode_of(dir / "script"), 04751u);
    struct stat st{};
    ASSERT_EQ(::stat((dir / "theirs").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_bytes(dir / "target"), text);
    EXPECT_EQ(read_bytes(dir / "two"), text);  // written in place: both names see it
    for (const char* name : {"private", "script", "theirs", "one"}) EXPECT_EQ(read_bytes(dir / name), text) << name;
    // Five writes leave no extra name in the folder.
    EXPECT_EQ(names_in(dir.path().string()),
              (std::set<std::string>{"private", "script", "theirs", "target", "link", "one", "two"}));
}

// A folder its user may not write in, holding a file they may: no temporary file can be made
// beside it, so the file is written in place, as before. Root writes anywhere, so the write is
// made by a child process that has become "nobody".
TEST(local_files_test, a_file_in_a_folder_that_is_not_writable_is_written_in_place) {
    TempDir dir;
    // The temp folder is opened to everyone, so the child running as nobody can reach locked/f.
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
    fs::create_directory(dir / "locked");
    write_bytes(dir / "locked/f", "old");
    ASSERT_EQ(::chmod((dir / "locked/f").c_str(), 0666), 0);
    // The folder is read-only for everyone while the file inside it stays writable, so nobody can
    // write the file but cannot create a file beside it.
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);

    const std::string text = "written by nobody";
    // Only the child gives up root. The parent keeps root for the checks and for cleanup.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // setgid comes first because once the uid is 65534 the process may no longer change its
        // gid. Exit code 2 means the ids could not be changed, and 1 means the write failed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        // The command is called directly, and the child ends with _exit, so no atexit handlers or
        // static destructors run in the forked copy.
        const Status st = local_write_file(dir / "locked/f", base64_encode(text));
        ::_exit(st.ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_bytes(dir / "locked/f"), text);
    // The in-place write left no temporary name in the locked folder.
    EXPECT_EQ(names_in(dir / "locked"), std::set<std::string>{"f"});
}

TEST(local_files_test, written_content_reads_back_the_same) {
    TempDir dir;
    std::string bytes;
    // 7919 is odd, so the low byte of i * 7919 runs through all 256 values in every 256 steps. The
    // 100,000 bytes encode to 133,336 symbols, ending in one pad for the single leftover byte.
    for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>((i * 7919) & 0xFF));
    const std::string text = base64_encode(bytes);
    expect_answer(invoke("local_write_file", {{"path", dir / "f"}, {"content", text}}), nullptr, "write");
    EXPECT_EQ(read_bytes(dir / "f"), bytes);
    // Reading back must give the very same base64 text, so the reader's encoding matches the form
    // the writer accepted.
    expect_answer(invoke("local_read_file", {{"path", dir / "f"}}), text, "read back");
}

TEST(local_files_test, creating_a_directory_makes_every_missing_level) {
    TempDir dir;
    write_bytes(dir / "file", "x");
    fs::create_directory(dir / "exists");
    struct Case {
        std::string what;
        std::string path;
        Json expected;
        bool dir_after;
    };
    // Doubled slashes, trailing slashes and "/." are accepted, and an existing directory is not an
    // error. A file at the path gives EEXIST, a file as a parent gives ENOTDIR, and the empty path
    // gives ENOENT.
    const std::vector<Case> cases = {
        {"three missing levels", dir / "a/b/c", nullptr, true},
        {"doubled and trailing slashes", dir / "x//y/z/", nullptr, true},
        {"an existing directory", dir / "exists", nullptr, true},
        {"an existing directory through a dot", dir / "exists/.", nullptr, true},
        {"a file at the path", dir / "file", error(kFileExists), false},
        {"a file as a parent", dir / "file/sub/deeper", error(kNotADirectory), false},
        {"the empty path", "", error(kNoSuchFile), false},
    };
    for (const auto& c : cases) {
        expect_answer(invoke("local_create_dir", {{"path", c.path}}), c.expected, c.what);
        if (c.dir_after) {
            EXPECT_TRUE(fs::is_directory(c.path)) << c.what;
        }
    }
    // The refused cases left the file a plain file.
    EXPECT_TRUE(fs::is_regular_file(dir / "file"));
}

TEST(local_files_test, renaming_moves_and_replaces_files) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    write_bytes(dir / "folder/inside", "i");
    struct Case {
        std::string what;
        std::string from, to;
        Json expected;
    };
    write_bytes(dir / "src1", "one");
    write_bytes(dir / "target", "an old target");
    write_bytes(dir / "src2", "two");
    write_bytes(dir / "src3", "three");
    // Cases run in order. src3 is refused twice, once onto a directory and once into a missing
    // folder, so it must still hold its text at the end.
    const std::vector<Case> cases = {
        {"onto an existing file replaces it", dir / "src1", dir / "target", nullptr},
        {"into a folder under a new name", dir / "src2", dir / "folder/moved", nullptr},
        {"a missing source", dir / "missing", dir / "other", error(kNoSuchFile)},
        {"a file onto an existing directory", dir / "src3", dir / "folder", error(kIsADirectory)},
        {"into a missing folder", dir / "src3", dir / "no/such", error(kNoSuchFile)},
    };
    for (const auto& c : cases)
        expect_answer(invoke("local_rename_file", {{"oldPath", c.from}, {"newPath", c.to}}), c.expected, c.what);
    // The replaced target holds the source's bytes, and the source name is gone.
    EXPECT_EQ(read_bytes(dir / "target"), "one");
    EXPECT_FALSE(fs::exists(dir / "src1"));
    EXPECT_EQ(read_bytes(dir / "folder/moved"), "two");
    EXPECT_EQ(read_bytes(dir / "src3"), "three");
    EXPECT_EQ(read_bytes(dir / "folder/inside"), "i");
}

TEST(local_files_test, renaming_across_file_systems_is_refused) {
    TempDir dir;
    struct stat a, b;
    ASSERT_EQ(::stat(dir.path().c_str(), &a), 0);
    // The test is skipped unless /dev/shm is on a different device from the temp folder, since
    // only then does rename fail with EXDEV.
    if (::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) GTEST_SKIP() << "no second file system at /dev/shm";
    write_bytes(dir / "f", "x");
    // The process id keeps the name apart from other test runs using /dev/shm at the same time.
    const std::string target = "/dev/shm/tessel-rename-" + std::to_string(::getpid());
    // A move across file systems is not turned into a copy: the system error reaches the page, and
    // the file stays where it was.
    expect_answer(invoke("local_rename_file", {{"oldPath", dir / "f"}, {"newPath", target}}),
                  error("Invalid cross-device link (os error 18)"), "another file system");
    EXPECT_TRUE(fs::exists(dir / "f"));
    EXPECT_FALSE(fs::exists(target));
}

TEST(local_files_test, deleting_removes_trees_and_links_but_never_follows_them) {
    TempDir dir;
    // Something outside the trees that links inside them lead to.
    fs::create_directory(dir / "outside");
    write_bytes(dir / "outside/keep", "k");
    write_bytes(dir / "outside_file", "k");

    fs::create_directories(dir / "tree/sub/deeper");
    write_bytes(dir / "tree/a", "a");
    write_bytes(dir / "tree/sub/b", "b");
    write_bytes(dir / "tree/sub/deeper/c\xFF", "c");
    // Links inside the tree point outside it. Deleting the tree must remove the links and leave
    // what they lead to.
    fs::create_directory_symlink(dir / "outside", dir / "tree/sub/dir_link");
    fs::create_symlink(dir / "outside_file", dir / "tree/file_link");
    fs::create_symlink("nowhere", dir / "tree/dangling");

    fs::create_directory_symlink(dir / "outside", dir / "top_dir_link");
    // This link is passed with two trailing slashes, and still the link itself must be removed,
    // not the folder it names.
    fs::create_directory_symlink(dir / "outside", dir / "slash_link");
    fs::create_symlink("nowhere", dir / "top_dangling");
    write_bytes(dir / "plain", "p");
    fs::create_directory(dir / "empty_dir");

    struct Case {
        std::string what;
        std::string path;
        Json expected;
    };
    const std::vector<Case> cases = {
        {"a tree with files, folders and links", dir / "tree", nullptr},
        {"a link to a directory given as the path", dir / "top_dir_link", nullptr},
        {"a link to a directory with a trailing slash", dir / "slash_link" + "//", nullptr},
        {"a dangling link", dir / "top_dangling", nullptr},
        {"a file", dir / "plain", nullptr},
        {"an empty directory", dir / "empty_dir", nullptr},
        {"a missing path", dir / "missing", error(kNoSuchFile)},
        {"a path through a file", dir / "outside_file/x", error(kNotADirectory)},
    };
    for (const auto& c : cases) {
        expect_answer(invoke("local_delete_file", {{"path", c.path}}), c.expected, c.what);
        if (c.expected.is_null()) {
            // Trailing slashes are stripped first, because a path ending in a slash resolves
            // through the link. For example, ".../slash_link//" is checked as ".../slash_link",
            // which must no longer exist even as a link.
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.path.substr(0, c.path.find_last_not_of('/') + 1)))) << c.what;
        }
    }
    // Nothing outside the deleted trees was removed.
    EXPECT_EQ(read_bytes(dir / "outside/keep"), "k");
    EXPECT_EQ(read_bytes(dir / "outside_file"), "k");
}

// The bytes of the names in a folder, sorted.
std::vector<std::string> names_on_disk(const std::string& dir) {
    std::vector<std::string> names;
    // string() keeps the raw bytes of each name, and sorting gives a vector in byte order for
    // exact comparison.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Names that are not UTF-8, handed back as the page hands them: in the JSON text of its call,
// with the escapes the listing's text gave it.
TEST(local_files_test, names_that_are_not_utf8_reach_their_own_files) {
    TempDir dir;
    // Four names, each holding bytes that are not valid UTF-8, one of them a folder.
    const std::string latin1 = "Stra\xDF" "e.txt", bad = "bad-\xFF\xFE", surrogate = "sur-\xED\xB3\x9F", folder = "caf\xE9";
    write_bytes(dir / latin1, "latin");
    write_bytes(dir / bad, "bad");
    write_bytes(dir / surrogate, "cesu");
    fs::create_directory(dir / folder);
    const std::string d = dir.path().string();  // plain ASCII: the page's text of it is itself
    // The folder path is plain ASCII, so it can be pasted into hand-written JSON text without
    // escaping; this assertion guards that.
    ASSERT_EQ(dump_json(Json(d)), "\"" + d + "\"");
    auto text = [&](const std::string& members) { return "{" + members + "}"; };
    auto path = [&](const std::string& name) { return R"("path":")" + d + "/" + name + "\""; };

    // invoke_text passes the arguments as JSON text, as the page sends them, rather than as a
    // built Json value.
    const Answer listed = invoke_text("local_list_dir", text(R"("path":")" + d + "\""));
    ASSERT_TRUE(listed.ok) << listed.error();
    EXPECT_EQ(dump_json(listed.value),
              R"([{"name":"caf\udce9","is_dir":true,"size":0},{"name":"Stra\udcdfe.txt","is_dir":false,"size":5},)"
              R"({"name":"bad-\udcff\udcfe","is_dir":false,"size":3},{"name":"sur-\udced\udcb3\udc9f","is_dir":false,"size":4}])");

    struct Step {
        std::string command;
        std::string args;  // the page's text
        Json answer;
    };
    // The page's text carries the escapes back, and each command must turn them into the original
    // bytes. That way a read, a write, a create, a rename into the newly made folder, a listing
    // and a delete all reach the real files.
    const std::vector<Step> steps = {
        {"local_read_file", text(path(R"(Stra\udcdfe.txt)")), base64_encode("latin")},
        {"local_read_file", text(path(R"(sur-\udced\udcb3\udc9f)")), base64_encode("cesu")},
        {"local_write_file", text(path(R"(bad-\udcff\udcfe)") + R"(,"content":")" + base64_encode("written") + "\""), nullptr},
        {"local_create_dir", text(path(R"(caf\udce9/sub\udcff)")), nullptr},
        {"local_write_file", text(path(R"(caf\udce9/in\udcfe)") + R"(,"content":"")"), nullptr},
        {"local_rename_file", text(R"("oldPath":")" + d + R"(/Stra\udcdfe.txt","newPath":")" + d + R"(/caf\udce9/sub\udcff/Stra\udcdfe.txt")"), nullptr},
        {"local_list_dir", text(path(R"(caf\udce9/sub\udcff)")), Json::array({Json{{"name", latin1}, {"is_dir", false}, {"size", 5}}})},
        {"local_delete_file", text(path(R"(sur-\udced\udcb3\udc9f)")), nullptr},
        // The form the listing once showed names no file.
        {"local_read_file", text(path("bad-\xEF\xBF\xBD\xEF\xBF\xBD")), error(kNoSuchFile)},
    };
    for (const auto& s : steps) expect_answer(invoke_text(s.command, s.args), s.answer, s.command + " " + s.args);

    // Each command reached the file it was given, and no name beside it was made.
    EXPECT_EQ(names_on_disk(d), (std::vector<std::string>{bad, folder}));
    EXPECT_EQ(read_bytes(dir / bad), "written");
    // The names made inside the folder carry the original bytes \xFE and \xFF, not replacement
    // text.
    EXPECT_EQ(names_on_disk(dir / folder), (std::vector<std::string>{"in\xFE", "sub\xFF"}));
    EXPECT_EQ(read_bytes(dir / (folder + "/sub\xFF/" + latin1)), "latin");

    // Deleting the escaped folder name removes the folder with everything made inside it.
    expect_answer(invoke_text("local_delete_file", text(path(R"(caf\udce9)"))), nullptr, "the folder");
    EXPECT_EQ(names_on_disk(d), (std::vector<std::string>{bad}));
}

TEST(local_files_test, arguments_are_taken_by_their_keys_in_order) {
    // The error names the key, then the command, then the reason. With only "content" given, the
    // answer reports "path"; with only "path" given, it reports "content". So the first missing
    // key in the parameter order is the one named. Keys are case-sensitive, and null counts as a
    // wrong type, not a missing key.
    const std::vector<std::tuple<std::string, Json, std::string>> cases = {
        {"local_list_dir", Json::object(),
         "invalid args `path` for command `local_list_dir`: command local_list_dir missing required key path"},
        {"local_write_file", Json{{"content", ""}},
         "invalid args `path` for command `local_write_file`: command local_write_file missing required key path"},
        {"local_write_file", Json{{"path", "/nonexistent/x"}},
         "invalid args `content` for command `local_write_file`: command local_write_file missing required key "
         "content"},
        {"local_rename_file", Json{{"oldPath", "a"}},
         "invalid args `newPath` for command `local_rename_file`: command local_rename_file missing required key "
         "newPath"},
        {"local_delete_file", Json{{"path", 5}},
         "invalid args `path` for command `local_delete_file`: invalid type: integer `5`, expected a string"},
        {"local_create_dir", Json{{"Path", "x"}},
         "invalid args `path` for command `local_create_dir`: command local_create_dir missing required key path"},
        {"local_read_file", Json{{"path", nullptr}},
         "invalid args `path` for command `local_read_file`: invalid type: null, expected a string"},
    };
    for (const auto& [name, args, text] : cases) {
        const Answer got = invoke(name, args);
        EXPECT_FALSE(got.ok) << name;
        EXPECT_EQ(got.error(), text) << name;
    }
}

}  // namespace
}  // namespace tessel::files
