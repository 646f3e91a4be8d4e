#pragma once
// A small file system of the test's own, to show what a full disk does: a tmpfs of a given
// size mounted (as root, as the tests run) on a fresh folder, unmounted and removed at the end.
// fill() takes every byte that is left, so the next write that needs a block fails with
// "No space left on device"; room() gives some back.

#include <sys/mount.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/temp_dir.hpp"

namespace tessel::test {

class SmallTmpfs {
public:
    // Mounted on `folder` (made here) owned by uid/gid, so that a test server's user may write
    // in it; under the system's temporary folder by default.
    explicit SmallTmpfs(std::size_t bytes, std::filesystem::path folder = {}, uid_t uid = 0, gid_t gid = 0) {
        if (folder.empty()) {
            std::string tmpl = (std::filesystem::temp_directory_path() / "tessel-tmpfs-XXXXXX").string();
            if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
            folder = tmpl;
        } else {
            std::filesystem::create_directory(folder);
        }
        path_ = folder;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755,uid=" + std::to_string(uid) +
                                    ",gid=" + std::to_string(gid);
        if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            const int err = errno;
            std::filesystem::remove(path_);
            throw std::runtime_error("mounting a tmpfs on " + path_.string() + " (needs root): " + std::strerror(err));
        }
    }
    ~SmallTmpfs() {
        ::umount2(path_.c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

    // Takes every byte that is left, with the file ".filler".
    void fill() {
        std::FILE* f = std::fopen(filler().c_str(), "ab");
        if (!f) throw std::runtime_error("cannot open " + filler());
        std::setvbuf(f, nullptr, _IONBF, 0);
        static const char block[4096] = {};
        while (std::fwrite(block, 1, sizeof block, f) == sizeof block) {
        }
        // The last partial block too, a byte at a time.
        while (std::fwrite(block, 1, 1, f) == 1) {
        }
        std::fclose(f);
    }
    // Gives back the room fill() took.
    void room() { std::filesystem::remove(filler()); }
    std::string filler() const { return (path_ / ".filler").string(); }

private:
    std::filesystem::path path_;
};

}  // namespace tessel::test
