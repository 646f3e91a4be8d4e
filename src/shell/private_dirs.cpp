#include "shell/private_dirs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

namespace tessel::shell {
namespace {

constexpr mode_t kOpenToOthers = S_IRWXG | S_IRWXO;

// Takes group and other access from the entries of an open folder, depth first. Each folder is
// opened relative to its parent without following links, so a link planted inside cannot
// redirect the walk out of the profile.
void tighten_entries(int dir_fd, uid_t owner, int depth) {
    if (depth > 64) return;
    const int walk_fd = ::dup(dir_fd);
    if (walk_fd < 0) return;
    DIR* dir = ::fdopendir(walk_fd);
    if (!dir) {
        ::close(walk_fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st{};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != owner) continue;
        if (S_ISDIR(st.st_mode)) {
            UniqueFd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub) continue;
            if (st.st_mode & kOpenToOthers) ::fchmod(sub.get(), st.st_mode & 07700);
            tighten_entries(sub.get(), owner, depth + 1);
        } else if (S_ISREG(st.st_mode) && (st.st_mode & kOpenToOthers)) {
            ::fchmodat(dir_fd, name.c_str(), st.st_mode & 07700, 0);
        }
    }
    ::closedir(dir);
}

}  // namespace

Status make_private_dir(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path dir(path);
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("could not create " + path + ": " + os_error_text(errno));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail("could not open " + path + ": " + os_error_text(errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fail("could not look at " + path + ": " + os_error_text(errno));
    if (st.st_uid != ::geteuid()) return fail(path + " belongs to another user");
    // The folder first: once it is 0700 nobody else can reach what is inside while it is tightened.
    if ((st.st_mode & kOpenToOthers) && ::fchmod(fd.get(), st.st_mode & 07700) != 0)
        return fail("could not make " + path + " private: " + os_error_text(errno));
    tighten_entries(fd.get(), st.st_uid, 0);
    return {};
}

PrivateUmask::PrivateUmask() : saved_(::umask(077)) {}

PrivateUmask::~PrivateUmask() { ::umask(saved_); }

}  // namespace tessel::shell
