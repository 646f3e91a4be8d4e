#include "files/file_replacement.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/os_error.hpp"

namespace tessel::files {
namespace {

constexpr std::size_t kNameMax = 255;

Error os_error(int code = errno) { return fail(os_error_text(code)); }

// Opened without blocking, so that a named pipe with no reader cannot hold the open; blocking
// again once open, so that writes behave as usual.
Result<UniqueFd> open_blocking(const std::string& path, int flags, mode_t mode) {
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error();
    UniqueFd owned(fd);
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) return os_error();
    return owned;
}

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The file a link leads to, so that the link stays a link and its file gets the new content;
// the path itself for anything else, and for a link that leads nowhere (written through, as
// a plain write would).
std::string followed(const std::string& path) {
    struct stat lst{};
    if (::lstat(path.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return path;
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    return real ? std::string(real.get()) : path;
}

// Makes the new file carry what the old one had: owner and group first, since a change of
// owner clears the set-user-id bits that the mode then sets again.
bool take_over(int fd, const struct stat& old) {
    struct stat now{};
    if (::fstat(fd, &now) != 0) return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

void sync_folder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The rename is done; this only hurries it to the disk, and a folder that can't be synced
    // (some network file systems) changes nothing about the answer.
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string random_suffix() {
    unsigned char bytes[8];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

std::string temporary_sibling(const std::string& target, const std::string& suffix) {
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::size_t room = kNameMax - 1 - std::min(suffix.size(), kNameMax - 1);
    if (base.size() > room) {
        base.resize(room);
        // Cut on a character's boundary, so the name a listing shows meanwhile stays readable.
        while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80) base.pop_back();
        if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xC0) base.pop_back();
    }
    return folder + "." + base + suffix;
}

Result<FileReplacement> FileReplacement::begin(const std::string& path) {
    const std::string target = followed(path);
    auto in_place = [&]() -> Result<FileReplacement> {
        TRY_ASSIGN(UniqueFd fd, open_blocking(target, O_WRONLY | O_CREAT | O_TRUNC, 0666));
        return FileReplacement(std::move(fd), target, std::string());
    };
    struct stat old{};
    bool exists = false;
    if (::stat(target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode) || old.st_nlink > 1) return in_place();
        exists = true;
    } else if (errno != ENOENT) {
        return in_place();  // whatever stops us looking also answers the write, with its text
    }

    for (int attempt = 0;; ++attempt) {
        std::string temp = temporary_sibling(target, ".tessel-" + random_suffix());
        // A new file gets the mode a plain create gives it; a replacement starts private and
        // takes the old file's mode before any byte is written.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (fd < 0) {
            const int err = errno;
            if (err == EINTR || (err == EEXIST && attempt < 3)) continue;
            // No room even for a name: the target must not be touched either.
            if (err == ENOSPC || err == EDQUOT) return os_error(err);
            return in_place();
        }
        FileReplacement replacement(UniqueFd(fd), target, std::move(temp));
        replacement.replaces_ = exists;
        if (exists && !take_over(fd, old)) {
            replacement.discard();
            return in_place();
        }
        return replacement;
    }
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : fd_(std::move(other.fd_)),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      replaces_(other.replaces_),
      done_(std::exchange(other.done_, true)) {
    other.temp_.clear();
}

FileReplacement::~FileReplacement() {
    if (!done_) discard();
}

void FileReplacement::discard() {
    done_ = true;
    fd_.reset();
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

Status FileReplacement::write_all(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_.get(), p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error();
        }
        if (n == 0) return fail("write zero");
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Status FileReplacement::commit() {
    if (in_place()) {
        done_ = true;
        // A delayed write error (full disk, network file system) shows only here.
        if (fd_.close() != 0 && errno != EINTR) return os_error();
        return {};
    }
    // Where a file is replaced, the content must be on the disk before the name points at it:
    // after a crash the name holds the old content or the new, never an empty file. A new file
    // has nothing to lose, and a flush costs milliseconds on a disk, which a copy of thousands
    // of small files would pay each.
    if (replaces_ && ::fsync(fd_.get()) != 0) {
        const int err = errno;
        discard();
        return os_error(err);
    }
    if (fd_.close() != 0 && errno != EINTR) {
        const int err = errno;
        discard();
        return os_error(err);
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        discard();
        return os_error(err);
    }
    done_ = true;
    if (replaces_) sync_folder(folder_of(target_));
    return {};
}

}  // namespace tessel::files
