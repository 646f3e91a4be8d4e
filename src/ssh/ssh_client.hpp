#pragma once
// An authenticated SSH connection. Each SshClient::connect opens a new TCP connection and SSH
// session; there is no pool. An SshClient has one holder at a time and is moved, never shared;
// it may be created on one thread and used or released on another, but only one thread uses it
// (and the channels opened on it) at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "ssh/channel.hpp"
#include "ssh/connection.hpp"

namespace tessel::ssh {

// Bounds of our own on waits the protocol leaves open.
inline constexpr std::chrono::seconds kIdentificationTimeout{15};
inline constexpr std::size_t kMaxCommandOutput = 64 * 1024 * 1024;

inline constexpr char kAuthenticationFailed[] = "Authentication failed";

class SshClient {
public:
    // Connects, checks the host key against the known-hosts store (before any password is
    // sent) and logs in with the password. With inactivity_timeout the connection ends after
    // 5 seconds in which nothing arrived and nothing was asked of it.
    static Result<SshClient> connect(const std::string& host, std::uint16_t port, const std::string& user,
                                     const std::string& pass, bool inactivity_timeout = true);

    SshClient(SshClient&&) noexcept = default;
    SshClient& operator=(SshClient&&) noexcept = default;
    ~SshClient() = default;

    // Runs one command on a fresh channel (no PTY, no input) and answers everything it printed,
    // both streams in arrival order, decoded once as lossy UTF-8. Collection stops at
    // end-of-file, exit status or the end of the channel; the exit status is not examined.
    Result<std::string> run_command(const std::string& command);
    // The same with a bound on the collected bytes other than kMaxCommandOutput.
    Result<std::string> run_command(const std::string& command, std::size_t max_output);

    // A new session channel on this connection (for shells, commands and subsystems).
    Result<Channel> open_channel(Deadline until = std::nullopt);

    Connection& connection() const { return *connection_; }
    const std::shared_ptr<Connection>& shared_connection() const { return connection_; }

private:
    explicit SshClient(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

    std::shared_ptr<Connection> connection_;
};

}  // namespace tessel::ssh
