#pragma once
// An authenticated SSH connection. Each SshClient::connect opens a new TCP connection and SSH
// session. An SshClient has one holder at a time and is moved, never copied; it may be created
// on one thread and used or released on another. A connection kept by the ConnectionPool is
// reached through several SshClients at once, one per lease; its calls into libssh take turns
// under the connection's lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "ssh/channel.hpp"
#include "ssh/connection.hpp"
#include "ssh/startup_gate.hpp"

namespace tessel::ssh {

// Bounds of our own on waits the protocol leaves open.
inline constexpr std::chrono::seconds kIdentificationTimeout{15};
// A login, from the server's identification to its answer to the password, ends by then: a
// server that stalls in between (with the inactivity rule off, nothing else would end it) is
// given up on with kLoginTimeLimitText.
inline constexpr std::chrono::seconds kLoginTimeLimit{30};
inline constexpr char kLoginTimeLimitText[] = "The server did not finish the login within 30 seconds";
// A login no longer wanted (its tab closed) ends with this; nobody waits for the text.
inline constexpr char kLoginStoppedText[] = "The login was stopped";
// How long a login that the server drops at its door (MaxStartups) keeps trying again.
inline constexpr std::chrono::seconds kDroppedLoginRetryTime{20};
inline constexpr std::size_t kMaxCommandOutput = 64 * 1024 * 1024;

inline constexpr char kAuthenticationFailed[] = "Authentication failed";
// A login prompt of the server's other than the password (a one-time code, say).
inline constexpr char kUnanswerablePrompt[] =
    "The server asks for more than the password to log in, which this program cannot answer";
inline constexpr char kCommandTimeLimit[] = "The command did not finish in time";
// The account's password must be changed before the server lets it do anything: PAM asks for
// a new one during the login, or sshd lets the login in and then refuses every session that
// has no terminal.
inline constexpr char kPasswordExpired[] =
    "The password of this account has expired: the server asks for a new one before it lets the account in. "
    "Change it by logging in once with a terminal (ssh), then try again";


// A command's output and how it ended: its exit status, when the server sent one (a command
// killed by a signal has none).
struct CommandRun {
    std::string output;
    std::optional<int> exit_status;
};

// Whether the server's words (a login prompt, what a refused session printed) say that the
// password has expired.
bool names_expired_password(std::string_view server_words);
// What sshd answers every session without a terminal for such an account, with exit status 1.
bool is_expired_password_refusal(const CommandRun& run);

class SshClient {
public:
    // Connects, checks the host key against the known-hosts store (before any password is
    // sent) and logs in with the password: as "password", or as the answer to the server's
    // password prompt ("keyboard-interactive") when the server refuses the former. With inactivity_timeout the connection ends after
    // 5 seconds in which nothing arrived and nothing was asked of it. The login takes its turn
    // at `gate`, the program's one, and ends within kLoginTimeLimit of the identification. When
    // `stop_fd` becomes readable the login ends at once with kLoginStoppedText.
    static Result<SshClient> connect(StartupGate& gate, const std::string& host, std::uint16_t port,
                                     const std::string& user, const std::string& pass, bool inactivity_timeout = true,
                                     int stop_fd = -1);

    SshClient(SshClient&&) noexcept = default;
    SshClient& operator=(SshClient&&) noexcept = default;
    ~SshClient() = default;

    // Runs one command on a fresh channel (no PTY) and answers everything it printed,
    // both streams in arrival order, decoded once as lossy UTF-8. The text is run by the
    // server's POSIX sh whatever the login shell (ssh/posix_script.hpp), with no input of its
    // own. Collection stops at
    // end-of-file or the end of the channel (the inactivity rule ends a server that sends
    // neither); the exit status is not examined and does not stop it.
    Result<std::string> run_command(const std::string& command);
    // The same with a bound on the collected bytes other than kMaxCommandOutput.
    Result<std::string> run_command(const std::string& command, std::size_t max_output);
    // The same, waiting after the output for the exit status as well.
    Result<CommandRun> run_command_with_status(const std::string& command);
    // For a program that may work in silence longer than the inactivity rule allows: the rule is
    // lifted while it runs and the wait is bounded by `until` instead; a command still running
    // then fails with kCommandTimeLimit.
    Result<std::string> run_command_until(const std::string& command, Clock::time_point until);

    // A new session channel on this connection (for shells, commands and subsystems).
    Result<Channel> open_channel(Deadline until = std::nullopt);

    Connection& connection() const { return *connection_; }
    const std::shared_ptr<Connection>& shared_connection() const { return connection_; }

private:
    friend class ConnectionPool;
    explicit SshClient(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

    std::shared_ptr<Connection> connection_;
};

// SshClient::run_command on a channel already opened for it (a kept connection's, whose opening
// may be tried again elsewhere; from the exec request on, nothing is).
Result<std::string> run_command_on(Channel channel, const std::string& command,
                                   std::size_t max_output = kMaxCommandOutput, Deadline until = std::nullopt);
// The same, waiting after the output for the exit status as well.
Result<CommandRun> run_command_with_status_on(Channel channel, const std::string& command);

}  // namespace tessel::ssh
