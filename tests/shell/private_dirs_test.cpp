/*
 * Exercises make_private_dir and PrivateUmask on real files in a temporary folder, reading each
 * mode back with lstat. The cases are a new nested folder made twice, a tree left with wider modes
 * and holding a symlink to a file outside it, a path that cannot be made, and files created while
 * the private umask is in effect and after it ends.
 */
#include "shell/private_dirs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

using namespace tessel;
using namespace tessel::shell;

namespace {

// lstat rather than stat, so a link is read as itself; the mask keeps the permission bits together
// with setuid, setgid and sticky.
mode_t mode_of(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

}  // namespace

TEST(private_dirs_test, a_new_folder_is_made_0700_with_its_parents) {
    test::TempDir root("private-dirs");
    const std::string dir = root / "share/com.example";
    ASSERT_TRUE(make_private_dir(dir).ok());
    EXPECT_EQ(mode_of(dir), 0700u);
    // A second start finds it as it is.
    ASSERT_TRUE(make_private_dir(dir).ok());
    EXPECT_EQ(mode_of(dir), 0700u);
}

TEST(private_dirs_test, what_an_older_version_left_open_is_tightened_and_links_are_left_alone) {
    test::TempDir root("private-dirs");
    const std::string dir = root / "app";
    const std::string outside = root / "outside";
    std::filesystem::create_directories(dir + "/webview/storage");
    test::write_bytes(outside, "not ours to change");
    const std::vector<std::pair<std::string, mode_t>> entries = {
        {dir, 0755},
        {dir + "/webview", 0775},
        {dir + "/webview/storage", 0777},
        {dir + "/known_hosts", 0644},
        {dir + "/webview/storage/data.sqlite3", 0664},
        {dir + "/webview/tool", 0755},
        {outside, 0644},
    };
    // A missing entry is first created as a file; then each entry, the one outside the folder
    // included, is given its old mode.
    for (const auto& [path, mode] : entries) {
        if (!std::filesystem::exists(path)) test::write_bytes(path, "x");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
    std::filesystem::create_symlink(outside, dir + "/link-out");

    ASSERT_TRUE(make_private_dir(dir).ok());
    // Each mode loses its group and other bits and keeps its owner's: the file tool at 0755 ends
    // 0700, known_hosts at 0644 ends 0600, and storage at 0777 ends 0700.
    const std::vector<std::pair<std::string, mode_t>> expected = {
        {dir, 0700},
        {dir + "/webview", 0700},
        {dir + "/webview/storage", 0700},
        {dir + "/known_hosts", 0600},
        {dir + "/webview/storage/data.sqlite3", 0600},
        {dir + "/webview/tool", 0700},
        // The link's target is not the profile's: it keeps its mode.
        {outside, 0644},
    };
    for (const auto& [path, mode] : expected) EXPECT_EQ(mode_of(path), mode) << path;
}

TEST(private_dirs_test, a_folder_that_cannot_be_made_is_an_error_value) {
    test::TempDir root("private-dirs");
    test::write_bytes(root / "file", "x");
    // A folder under a regular file cannot be made, and the error text must name the path that was
    // asked for.
    const auto made = make_private_dir(root / "file/app");
    ASSERT_FALSE(made.ok());
    EXPECT_NE(made.error().find(root / "file/app"), std::string::npos) << made.error();
}

TEST(private_dirs_test, files_made_under_the_private_umask_are_private_and_the_umask_comes_back) {
    test::TempDir root("private-dirs");
    // Setting 022 first makes the 0644 expected after the scope independent of the umask the
    // runner started with; the old value is put back at the end.
    const mode_t before = ::umask(022);
    {
        PrivateUmask scope;
        test::write_bytes(root / "made-inside", "x");
        std::filesystem::create_directory(root / "dir-inside");
    }
    test::write_bytes(root / "made-after", "x");
    // Inside the scope a file comes out 0600 and a folder 0700, which fits a mask clearing group
    // and other bits; after it the 022 mask gives 0644 again.
    EXPECT_EQ(mode_of(root / "made-inside"), 0600u);
    EXPECT_EQ(mode_of(root / "dir-inside"), 0700u);
    EXPECT_EQ(mode_of(root / "made-after"), 0644u);
    ::umask(before);
}
