// Whatever bytes a server sends, a session answers each call with a value or a failure text:
// no crash, no hang, no allocation of what a packet merely claims.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "sftp/remote_ops.hpp"
#include "sftp/session.hpp"

using namespace tessel::sftp;

namespace {

// The server's side of the stream is the fuzz input; everything we send is swallowed.
class ScriptedTransport : public Transport {
public:
    ScriptedTransport(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::optional<TransportError> write_all(const std::uint8_t*, std::size_t, Deadline) override {
        return std::nullopt;
    }

    TransportResult<std::size_t> read_some(std::uint8_t* out, std::size_t want, Deadline) override {
        if (pos_ == size_) return {0, TransportError{TransportError::Broken, "end of stream"}};
        // Vary the chunking with the data so partial frames are exercised too.
        const std::size_t chunk = std::min<std::size_t>({want, size_ - pos_, 1u + data_[pos_] % 97u});
        std::memcpy(out, data_ + pos_, chunk);
        pos_ += chunk;
        return {chunk, std::nullopt};
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SessionOptions options;
    options.request_timeout = std::chrono::milliseconds(50);
    auto session = Session::start(std::make_unique<ScriptedTransport>(data, size), options);
    if (!session.ok()) return 0;
    auto& s = **session;
    (void)list_dir(s, "/");
    (void)read_file(s, "/f");
    (void)create_dir(s, "/d");
    (void)delete_file(s, "/d");
    return 0;
}
