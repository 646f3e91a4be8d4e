#include "files/local_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <stdexcept>

#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "files/base64.hpp"
#include "files/file_replacement.hpp"
#include "core/unique_fd.hpp"

namespace tessel::files {
namespace {

Error os_error(int code = errno) { return fail(os_error_text(code)); }

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Opens a descriptor without blocking on a FIFO with no peer, then makes it blocking again
// so reads and writes behave as usual.
Result<UniqueFd> open_file(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error();
    UniqueFd owned(fd);
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) return os_error();
    return owned;
}

std::string current_dir() {
    std::unique_ptr<char, decltype(&::free)> cwd(::getcwd(nullptr, 0), &::free);
    return cwd ? std::string(cwd.get()) : std::string();
}

// Calls each(name) for the names in one directory, "." and ".." left out, in the order the
// directory gives them. A failure part-way fails the reading, or with partial_ok just ends it.
template <class Each>
Status each_name(int dir_fd, bool partial_ok, Each each) {
    const int dup_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (dup_fd < 0) return os_error();
    DirPtr dir(::fdopendir(dup_fd));
    if (!dir) {
        const int err = errno;
        ::close(dup_fd);
        return os_error(err);
    }
    for (;;) {
        errno = 0;
        const dirent* ent = ::readdir(dir.get());
        if (!ent) {
            if (errno != 0 && !partial_ok) return os_error();
            return {};
        }
        const std::string_view name = ent->d_name;
        if (name == "." || name == "..") continue;
        each(ent->d_name);
    }
}

// The names in one directory, "." and ".." left out.
Result<std::vector<std::string>> read_names(int dir_fd) {
    std::vector<std::string> names;
    TRY(each_name(dir_fd, false, [&](const char* name) { names.emplace_back(name); }));
    return names;
}

// Removes name (relative to parent_fd) and, when it is a real directory, all below it.
Status remove_tree_at(int parent_fd, const std::string& name) {
    const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR: a file; ELOOP: a link. Either is removed as it is.
        if (errno == ENOTDIR || errno == ELOOP) {
            if (::unlinkat(parent_fd, name.c_str(), 0) < 0) return os_error();
            return {};
        }
        return os_error();
    }
    UniqueFd dir_fd(fd);
    TRY_ASSIGN(auto names, read_names(dir_fd.get()));
    for (const auto& child : names) TRY(remove_tree_at(dir_fd.get(), child));
    dir_fd.reset();
    if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) < 0) return os_error();
    return {};
}

// 0 when the directory is there afterwards (made now or already present), else errno.
int try_mkdir(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    const int err = errno;
    struct stat st;
    if (err != ENOENT && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return err;
}

// "a/b//c/" -> "a/b"; "/a" -> "/"; "a" -> "".
std::string parent_of(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    path.resize(slash);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path.empty() ? std::string("/") : path;
}

Status create_dir_all(const std::string& path) {
    int err = try_mkdir(path);
    if (err == 0) return {};
    if (err != ENOENT) return os_error(err);
    const std::string parent = parent_of(path);
    if (parent.empty() || parent == path) return os_error(err);
    TRY(create_dir_all(parent));
    err = try_mkdir(path);
    if (err != 0) return os_error(err);
    return {};
}

}  // namespace

Result<std::vector<DirEntry>> local_list_dir(std::string_view path_text) {
    std::string path(path_text);
    if (path.empty() || path == ".") path = current_dir();

    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("Directorio no existe o no es accesible: " + utf8_lossy(path));

    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error();
    UniqueFd dir_fd(fd);

    std::vector<DirEntry> entries;
    // A failure part-way answers what was read.
    TRY(each_name(dir_fd.get(), true, [&](const char* name) {
        struct stat est;
        if (::fstatat(dir_fd.get(), name, &est, AT_SYMLINK_NOFOLLOW) != 0) return;
        DirEntry entry;
        entry.name = utf8_lossy(name);
        entry.is_dir = S_ISDIR(est.st_mode);
        entry.size = entry.is_dir ? 0 : static_cast<std::uint64_t>(est.st_size);
        entries.push_back(std::move(entry));
    }));
    sort_dir_entries(entries);
    return entries;
}

Result<std::string> local_read_file(std::string_view path_text, std::uint64_t limit) {
    const std::string path(path_text);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return os_error();
    if (static_cast<std::uint64_t>(st.st_size) > limit) return fail(kFileTooLarge);

    TRY_ASSIGN(UniqueFd fd, open_file(path, O_RDONLY));
    try {
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(st.st_size));
        char buf[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return os_error();
            }
            if (n == 0) break;
            // A file that grew past the limit since the size test, or a device without end
            // (/dev/zero), must not fill memory.
            if (bytes.size() + static_cast<std::size_t>(n) > limit) return fail(kFileTooLarge);
            bytes.append(buf, static_cast<std::size_t>(n));
        }
        if (fd.close() != 0) return os_error();
        return base64_encode(bytes);
    } catch (const std::bad_alloc&) {
        return fail(kOutOfMemory);
    } catch (const std::length_error&) {
        return fail(kOutOfMemory);
    }
}

Status local_write_file(std::string_view path_text, std::string_view content) {
    TRY_ASSIGN(const std::string bytes, base64_decode(content));
    TRY_ASSIGN(FileReplacement file, FileReplacement::begin(std::string(path_text)));
    TRY(file.write_all(bytes.data(), bytes.size()));
    return file.commit();
}

Status local_create_dir(std::string_view path) { return create_dir_all(std::string(path)); }

Status local_rename_file(std::string_view old_path, std::string_view new_path) {
    if (::rename(std::string(old_path).c_str(), std::string(new_path).c_str()) != 0) return os_error();
    return {};
}

Status local_delete_file(std::string_view path_text) {
    const std::string path(path_text);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // A trailing slash would make the system resolve a link; look at the name itself.
        std::string name = path;
        while (name.size() > 1 && name.back() == '/') name.pop_back();
        struct stat lst;
        if (::lstat(name.c_str(), &lst) != 0) return os_error();
        // A link to a directory goes as a link; what it leads to stays.
        if (S_ISLNK(lst.st_mode)) {
            if (::unlink(name.c_str()) != 0) return os_error();
            return {};
        }
        return remove_tree_at(AT_FDCWD, name);
    }
    if (::unlink(path.c_str()) != 0) return os_error();
    return {};
}

}  // namespace tessel::files
