#pragma once
// An SFTP byte stream to a server program run as a local child over two pipes: the real
// /usr/lib/openssh/sftp-server, or the scripted fake. Lets the protocol layer meet a real
// peer without SSH in between.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "sftp/transport.hpp"

namespace tessel::sftp::testing {

class ChildTransport : public Transport {
public:
    // argv[0] is the program's path. Fails the test (returns null) when it can't start.
    static std::unique_ptr<ChildTransport> spawn(const std::vector<std::string>& argv,
                                                 const std::string& cwd = {});
    ~ChildTransport() override;

    std::optional<TransportError> write_all(const std::uint8_t* data, std::size_t size,
                                            Deadline deadline) override;
    TransportResult<std::size_t> read_some(std::uint8_t* data, std::size_t size,
                                           Deadline deadline) override;

private:
    ChildTransport(pid_t pid, int to_child, int from_child)
        : pid_(pid), to_child_(to_child), from_child_(from_child) {}
    pid_t pid_;
    int to_child_;
    int from_child_;
};

}  // namespace tessel::sftp::testing
