#pragma once
// The local source of an upload: a file descriptor that closes itself, with reads that retry
// on EINTR and fail with the system's text. (A download's local file is a
// files::FileReplacement.)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessel::sftp {

// A transfer copies one regular file. The refusal for anything else that is not a directory (a
// named pipe never ends or never opens, a device like /dev/zero never ends), by its mode's type
// bits, which SFTP's permissions share with stat(2); nothing for a regular file or a directory,
// which keep the texts of the systems that refuse them.
std::optional<std::string> not_a_regular_file(std::string_view path, std::uint32_t mode);

// The refusal of a local destination that is there and is neither a regular file nor a
// directory (a directory fails at its open, with the system's text).
Status refuse_local_special(const std::string& path);

class LocalFile {
public:
    static Result<LocalFile> open_for_reading(const std::string& path);

    LocalFile(LocalFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    LocalFile& operator=(LocalFile&& other) noexcept;
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    ~LocalFile();

    // Bytes read, 0 at the end of the file.
    Result<std::size_t> read(std::uint8_t* out, std::size_t size);
    // Bytes read from the given offset (the file's own position untouched), 0 past its end.
    Result<std::size_t> read_at(std::uint8_t* out, std::size_t size, std::uint64_t offset);
    // Its size now.
    Result<std::uint64_t> size() const;

private:
    explicit LocalFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace tessel::sftp
