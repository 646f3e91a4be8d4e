#pragma once
// Pipelined writing of one open file: bytes handed to write() go out as WRITE requests of the
// session's write size at the running offset, with up to the session's window of requests
// unconfirmed at once. finish() sends what is left and waits for every confirmation.

#include <cstdint>
#include <deque>
#include <string>

#include "core/result.hpp"
#include "sftp/packet.hpp"
#include "sftp/session.hpp"

namespace tessel::sftp {

class FileWriter {
public:
    FileWriter(Session& session, const std::string& handle, std::uint64_t offset = 0);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Takes all the bytes; they may still be buffered or unconfirmed when it returns.
    Status write(const std::uint8_t* data, std::size_t size);
    // Every byte written and confirmed, or the first refusal's text.
    Status finish();

    // Waits for every confirmation still due, whatever each answers: once it returns, the
    // server has dealt with every write this writer sent (unless the session broke).
    void settle();

    std::uint64_t offset() const { return offset_; }
    // Where the writes confirmed so far end: every byte before it is on the server.
    std::uint64_t confirmed() const { return confirmed_; }

private:
    Status send_write(const std::uint8_t* data, std::size_t size);
    Status confirm_oldest();

    Session& session_;
    const std::string& handle_;
    std::uint64_t offset_;
    std::uint64_t confirmed_;
    bool refused_ = false;
    Bytes pending_;
    struct Sent {
        std::uint32_t id;
        std::uint64_t end;
    };
    std::deque<Sent> unconfirmed_;
};

}  // namespace tessel::sftp
