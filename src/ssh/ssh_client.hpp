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
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ssh/channel.hpp"
#include "ssh/connection.hpp"

namespace tessel::sftp {
class Session;
struct RemoteEntry;
}  // namespace tessel::sftp

namespace tessel::ssh {

// Bounds of our own on waits the protocol leaves open.
inline constexpr std::chrono::seconds kIdentificationTimeout{15};
inline constexpr std::size_t kMaxCommandOutput = 64 * 1024 * 1024;

inline constexpr char kAuthenticationFailed[] = "Authentication failed";
inline constexpr char kCommandTimeLimit[] = "The command did not finish in time";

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
    // end-of-file or the end of the channel (the inactivity rule ends a server that sends
    // neither); the exit status is not examined and does not stop it.
    Result<std::string> run_command(const std::string& command);
    // The same with a bound on the collected bytes other than kMaxCommandOutput.
    Result<std::string> run_command(const std::string& command, std::size_t max_output);
    // For a program that may work in silence longer than the inactivity rule allows: the rule is
    // lifted while it runs and the wait is bounded by `until` instead; a command still running
    // then fails with kCommandTimeLimit.
    Result<std::string> run_command_until(const std::string& command, Clock::time_point until);

    // A new session channel on this connection (for shells, commands and subsystems).
    Result<Channel> open_channel(Deadline until = std::nullopt);

    // SFTP on this connection (defined with the SFTP client, src/sftp/ssh_client_sftp.cpp).
    // Each operation opens an SFTP session of its own and lets it go before answering.
    Result<std::unique_ptr<sftp::Session>> open_sftp();
    Result<std::vector<sftp::RemoteEntry>> list_dir(const std::string& path);
    Result<std::string> read_file(const std::string& path);
    Status write_file(const std::string& path, std::string_view bytes);
    Status create_dir(const std::string& path);
    Status rename_file(const std::string& old_path, const std::string& new_path);
    Status delete_file(const std::string& path);
    Status upload_file(const std::string& local_path, const std::string& remote_path);
    Status download_file(const std::string& remote_path, const std::string& local_path);

    Connection& connection() const { return *connection_; }
    const std::shared_ptr<Connection>& shared_connection() const { return connection_; }

private:
    explicit SshClient(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

    std::shared_ptr<Connection> connection_;
};

}  // namespace tessel::ssh
