#include "sftp/local_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os_error.hpp"

namespace tessel::sftp {

namespace {

// Opened without blocking, so that a named pipe cannot hold the open until a peer comes; the
// descriptor blocks again once it is known to be a regular file.
Result<int> open_regular(const std::string& path, int flags) {
    int fd;
    do fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(os_error_text(errno));
    struct stat st{};
    std::optional<std::string> refusal;
    if (::fstat(fd, &st) != 0)
        refusal = os_error_text(errno);
    // Linux opens a directory for reading; refuse it here, before anything remote is
    // created or emptied, as a system that can't open directories would.
    else if (S_ISDIR(st.st_mode))
        refusal = os_error_text(EISDIR);
    else
        refusal = not_a_regular_file(path, st.st_mode);
    if (!refusal && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) refusal = os_error_text(errno);
    if (refusal) {
        ::close(fd);
        return fail(*refusal);
    }
    return fd;
}

}  // namespace

std::optional<std::string> not_a_regular_file(std::string_view path, std::uint32_t mode) {
    const char* kind = nullptr;
    switch (mode & S_IFMT) {
        case S_IFREG:
        case S_IFDIR: return std::nullopt;
        case S_IFIFO: kind = "a named pipe"; break;
        case S_IFCHR: kind = "a character device"; break;
        case S_IFBLK: kind = "a block device"; break;
        case S_IFSOCK: kind = "a socket"; break;
        case S_IFLNK: kind = "a symbolic link"; break;
        default: kind = "not a regular file"; break;
    }
    return "Only a regular file can be transferred: " + std::string(path) + " is " + kind;
}

Result<LocalFile> LocalFile::open_for_reading(const std::string& path) {
    TRY_ASSIGN(const int fd, open_regular(path, O_RDONLY));
    return LocalFile(fd);
}

Status refuse_local_special(const std::string& path) {
    // Looked at before anything is opened: a named pipe's open would wait for a reader.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        if (auto refusal = not_a_regular_file(path, st.st_mode)) return fail(*refusal);
    return {};
}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

LocalFile::~LocalFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> LocalFile::read(std::uint8_t* out, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, out, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(os_error_text(errno));
    }
}

Result<std::size_t> LocalFile::read_at(std::uint8_t* out, std::size_t size, std::uint64_t offset) {
    for (;;) {
        ssize_t n = ::pread(fd_, out, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(os_error_text(errno));
    }
}

Result<std::uint64_t> LocalFile::size() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return fail(os_error_text(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace tessel::sftp
