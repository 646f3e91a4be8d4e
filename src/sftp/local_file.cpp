#include "sftp/local_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/os_error.hpp"

namespace tessel::sftp {

using files::os_error_text;

Result<LocalFile> LocalFile::open_for_reading(const std::string& path) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(os_error_text(errno));
    LocalFile file(fd);
    // Linux opens a directory for reading; refuse it here, before anything remote is
    // created or emptied, as a system that can't open directories would.
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    return file;
}

Result<LocalFile> LocalFile::create_for_writing(const std::string& path) {
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(os_error_text(errno));
    return LocalFile(fd);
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

Status LocalFile::write_all(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (n == 0) return fail("write zero");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Status LocalFile::close() {
    int fd = fd_;
    fd_ = -1;
    // Not retried on EINTR: the descriptor is gone either way on Linux.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(os_error_text(errno));
    return {};
}

}  // namespace tessel::sftp
