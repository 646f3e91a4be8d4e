#pragma once
// Pipelined reading of one open file from offset 0: several READs in flight at increasing
// offsets, replies handed out in file order. As in OpenSSH's client, the window starts at
// one request and grows by one per full reply up to the session's limit, and a short reply
// has its missing remainder asked for again before anything later is handed out.

#include <cstdint>
#include <deque>
#include <string>

#include "core/result.hpp"
#include "sftp/session.hpp"

namespace tessel::sftp {

class FileReader {
public:
    FileReader(Session& session, const std::string& handle);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Up to size bytes at the current offset; 0 at the end of the file.
    Result<std::size_t> read(std::uint8_t* out, std::size_t size);

private:
    struct Outstanding {
        std::uint32_t id;
        std::uint64_t offset;
        std::uint32_t length;
    };

    Status request(std::uint64_t offset, std::uint32_t length, bool at_front);
    Status next_reply();

    Session& session_;
    const std::string& handle_;
    std::deque<Outstanding> outstanding_;
    std::uint64_t request_offset_ = 0;
    std::uint32_t window_ = 1;
    bool eof_ = false;

    Reply current_;
    std::size_t current_pos_ = 0;
    std::size_t current_end_ = 0;
};

// The whole file from offset 0 to its end.
Result<std::string> read_all(Session& session, const std::string& handle);

}  // namespace tessel::sftp
