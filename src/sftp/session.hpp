#pragma once
// One SFTP version 3 session over a byte stream: the request-id counter, the table of
// outstanding requests with their deadlines, the server's extensions and limits, and the
// single-request operations. Pipelined reading and writing live in file_reader / file_writer.
//
// Several threads may use one session at once (the SFTP commands sharing a kept connection):
// requests go out one whole packet at a time, and whichever thread waits reads the replies
// for everybody, each routed to its request by id. Any failure is returned as the text the
// page sees; a failure that leaves the stream out of step (a transport error, a malformed or
// unknown reply) also marks the session broken, and every later call answers that text.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "sftp/packet.hpp"
#include "sftp/transport.hpp"

namespace tessel::sftp {

// OpenSSH's limits@openssh.com reply, in its wire order. Zero means "no limit".
struct Limits {
    std::uint64_t max_packet_length = 0;
    std::uint64_t max_read_length = 0;
    std::uint64_t max_write_length = 0;
    std::uint64_t max_open_handles = 0;
};

// OpenSSH's extensions, each recognised only with the version text we know.
struct Extensions {
    bool hardlink = false;  // hardlink@openssh.com "1"
    bool fsync = false;     // fsync@openssh.com "1"
    bool statvfs = false;   // statvfs@openssh.com "2"
    bool limits = false;    // limits@openssh.com "1"
    bool posix_rename = false;  // posix-rename@openssh.com "1"
};

struct SessionOptions {
    std::chrono::milliseconds request_timeout{10'000};
    // Request sizes before the server's limits are applied.
    std::uint32_t read_size = 255 * 1024;
    std::uint32_t write_size = 255 * 1024;
    // What a server without the limits extension gets.
    std::uint32_t unlimited_server_size = 32 * 1024;
    // Bytes of unconfirmed WRITEs. Close by, about 1 MiB does best: OpenSSH's server falls
    // behind with more. Far away the pipe needs more to stay full; 2 MiB is what sshd's
    // channel window lets through anyway.
    std::uint32_t write_window_near = 1024 * 1024;
    std::uint32_t write_window_far = 2 * 1024 * 1024;
    std::chrono::microseconds far_round_trip{10'000};
    // Bytes of READs in flight once the window has grown (it starts at one request).
    std::uint32_t read_window = 4 * 1024 * 1024;
    // Requests in flight at most, whatever their size (OpenSSH's client allows 64).
    std::uint32_t max_requests_in_flight = 64;
};

// One reply, owned: its type and the bytes after the request id.
struct Reply {
    std::uint8_t type = 0;
    Bytes frame;  // type, id and body
    PacketReader body() const { return PacketReader(frame.data() + 5, frame.size() - 5); }
};

// One entry of a NAME reply.
struct NameEntry {
    std::string filename;
    Attributes attrs;
};

class Session {
public:
    // Sends INIT, takes VERSION and, when the server offers it, queries and adopts the
    // limits.
    static Result<std::unique_ptr<Session>> start(std::unique_ptr<Transport> transport,
                                                  SessionOptions options = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::uint32_t server_version() const { return server_version_; }
    const Extensions& extensions() const { return extensions_; }
    const std::optional<Limits>& limits() const { return limits_; }
    const SessionOptions& options() const { return options_; }
    // Request sizes within the server's limits.
    std::uint32_t read_size() const { return read_size_; }
    std::uint32_t write_size() const { return write_size_; }
    std::size_t open_handles() const;
    // The quickest reply seen so far, from sending a request to its reply's arrival.
    std::chrono::microseconds min_round_trip() const;
    // Out of step with the server for good: nothing more can be asked of it.
    bool is_broken() const;
    // Packets handed whole to the transport so far (by every user of the session).
    std::uint64_t packets_sent() const;
    // How many WRITEs / READs may be in flight at once, by the windows above.
    std::uint32_t writes_in_flight() const;
    std::uint32_t reads_in_flight() const;

    // Low level: a packet starts with its type and a fresh id; send() registers the id as
    // outstanding with its deadline; wait() returns its reply, keeping replies to other
    // outstanding ids for later. A request that timed out or is no longer wanted is
    // abandoned: its reply, if it ever comes, is dropped.
    struct Request {
        std::uint32_t id;
        PacketWriter packet;
    };
    Request request(std::uint8_t type);
    Status send(Request& request, std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    Result<Reply> wait(std::uint32_t id);
    void abandon(std::uint32_t id);
    Result<Reply> call(Request& request);

    // The failure text of a reply that should have been STATUS OK.
    static Status expect_ok(const Result<Reply>& reply);
    // Marks the session broken with text and returns it.
    Error broken(std::string text);

    // Opening returns the server's handle; the session counts it as open until close.
    Result<std::string> open(std::string_view path, std::uint32_t flags);
    Result<std::string> opendir(std::string_view path);
    // The next batch of entries, or nothing at the end of the directory.
    Result<std::optional<std::vector<NameEntry>>> readdir(const std::string& handle);
    Status close(const std::string& handle);
    // CLOSE sent, its reply dropped whenever it comes.
    void close_unawaited(const std::string& handle);

    // Sets the size of the open file (FSETSTAT with only the size).
    Status set_size(const std::string& handle, std::uint64_t size);
    // Sets the permission bits of the open file (FSETSTAT with only the permissions).
    Status set_permissions(const std::string& handle, std::uint32_t permissions);
    // fsync@openssh.com: the server flushes the open file to its disk. Only where offered.
    Status fsync(const std::string& handle);

    // The attributes of what path names, symbolic links followed.
    Result<Attributes> stat(std::string_view path);
    // The same, of a symbolic link itself.
    Result<Attributes> lstat(std::string_view path);
    // The server's absolute form of path, links resolved (REALPATH).
    Result<std::string> realpath(std::string_view path);
    Status mkdir(std::string_view path);
    Status rmdir(std::string_view path);
    Status remove(std::string_view path);
    // REMOVE whose reply is awaited for `timeout` at most (a clean-up after a failure, which
    // may be a server that stopped answering: the answer must not wait a whole time-out more).
    Status remove_within(std::string_view path, std::chrono::milliseconds timeout);
    Status rename(std::string_view old_path, std::string_view new_path);
    // posix-rename@openssh.com: replaces an existing new_path, as rename(2) does, where plain
    // RENAME refuses it. Only where offered.
    Status posix_rename(std::string_view old_path, std::string_view new_path);

private:
    Session(std::unique_ptr<Transport> transport, SessionOptions options);

    struct Pending {
        Deadline deadline;
        Clock::time_point sent;
        bool abandoned = false;
        std::optional<Reply> reply;
    };

    Status init();
    Status query_limits();
    void adopt(const Limits& limits);
    Result<std::string> open_handle(Request& request, const char* limit_text);
    Status path_request(std::uint8_t type, std::string_view path);
    Result<Attributes> attributes_request(std::uint8_t type, std::string_view path);

    // Reads the next whole packet (length prefix stripped), or fails.
    Result<Bytes> read_frame(Deadline deadline);
    std::optional<TransportError> fill(std::size_t need, Deadline deadline);
    Status write(const Bytes& bytes, Deadline deadline);
    Status route(Bytes frame);
    Error broken_locked(std::string text);
    void abandon_locked(std::uint32_t id);

    // Guards the table of outstanding requests and the counters; the transport is written by
    // one thread at a time (write_mutex_) and read by one (reading_), outside this lock.
    mutable std::mutex mutex_;
    std::condition_variable replies_;
    bool reading_ = false;
    std::mutex write_mutex_;

    std::unique_ptr<Transport> transport_;
    SessionOptions options_;
    std::optional<std::string> broken_;
    std::uint32_t next_id_ = 1;
    std::unordered_map<std::uint32_t, Pending> pending_;

    Bytes in_;
    std::size_t in_head_ = 0;
    std::size_t in_tail_ = 0;

    std::uint32_t server_version_ = 0;
    Extensions extensions_;
    std::optional<Limits> limits_;
    std::uint32_t read_size_ = 0;
    std::uint32_t write_size_ = 0;
    std::size_t open_handles_ = 0;
    std::uint64_t packets_sent_ = 0;
    std::chrono::microseconds min_round_trip_ = std::chrono::microseconds::max();
};

}  // namespace tessel::sftp
