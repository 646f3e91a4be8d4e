#include "ssh/ssh_client.hpp"

#include <mutex>

#include "core/utf8.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/startup_gate.hpp"
#include "ssh/tcp_connect.hpp"

namespace tessel::ssh {
namespace {

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

std::string library_error(ssh_session session) {
    const char* err = ssh_get_error(session);
    return err && *err ? err : kDisconnected;
}

// Identification and key exchange, until libssh reports the session set up.
Status handshake(Connection& conn, const std::string& host, std::uint16_t port) {
    ssh_session s = conn.session();
    const auto identification_deadline = Clock::now() + kIdentificationTimeout;
    bool identified = false;
    for (;;) {
        const int rc = ssh_connect(s);
        if (!identified && ssh_get_serverbanner(s)) {
            identified = true;
            conn.arm_inactivity();
        }
        if (rc == SSH_OK) break;
        if (rc == SSH_ERROR) return fail(conn.ended() ? conn.end_text() : library_error(s));
        switch (conn.wait(identified ? Deadline{} : Deadline{identification_deadline})) {
            case Connection::Wake::Timeout:
                return fail("The server sent no SSH identification within " +
                            std::to_string(kIdentificationTimeout.count()) + " seconds");
            case Connection::Wake::Ended: return fail(conn.end_text());
            default: break;
        }
    }
    return check_server_key(s, host, port);
}

Status authenticate(Connection& conn, const std::string& pass) {
    ssh_session s = conn.session();
    if (conn.ended()) return fail(kChannelSendError);
    conn.note_activity();
    for (;;) {
        const int rc = ssh_userauth_password(s, nullptr, pass.c_str());
        if (rc == SSH_AUTH_SUCCESS) return {};
        // A refusal, a partial success and a connection that ended first all read the same.
        if (rc != SSH_AUTH_AGAIN) return fail(kAuthenticationFailed);
        if (conn.wait(std::nullopt) == Connection::Wake::Ended) return fail(kAuthenticationFailed);
    }
}

}  // namespace

// Everything the command prints, until end-of-file or the end of the channel.
Result<std::string> run_command_on(Channel channel, const std::string& command, std::size_t max_output,
                                   Deadline until) {
    TRY(channel.send_exec(command));
    std::string output;
    for (;;) {
        auto message = channel.next_message(until);
        if (!message) {
            if (until && !channel.ended()) return fail(kCommandTimeLimit);
            break;
        }
        using Kind = ChannelMessage::Kind;
        if (message->kind == Kind::Data || message->kind == Kind::ExtendedData) {
            if (output.size() + message->bytes.size() > max_output)
                return fail("The command's output passed the limit of " + std::to_string(max_output) +
                            " bytes; it was stopped there");
            output += message->bytes;
        } else if (message->kind == Kind::Eof) {
            break;
        }
        // The exit status does not end the output: OpenSSH sends it as soon as the command has
        // been reaped, ahead of output still waiting for window space or still being written
        // by a process the command left behind. End-of-file comes after the last byte.
    }
    return utf8_lossy(output);
}

Result<SshClient> SshClient::connect(const std::string& host, std::uint16_t port, const std::string& user,
                                     const std::string& pass, bool inactivity_timeout) {
    init_library();
    // Held until the login has answered, so a burst of connections to one server never has more
    // than a few of them unauthenticated at once.
    const auto turn = StartupGate::shared().enter(host, port);
    TRY_ASSIGN(UniqueFd fd, tcp_connect(host, port));
    // libssh is told the address the socket reached, never the name: it refuses names that the
    // resolver takes ("db_server" from /etc/hosts). The name keys the known-hosts entry.
    TRY_ASSIGN(const std::string address, peer_address(fd.get()));

    ssh_session session = ssh_new();
    if (!session) return fail("Could not create an SSH session");
    TRY_ASSIGN(auto conn, Connection::adopt(session, std::move(fd), inactivity_timeout));

    const int no = 0, yes = 1;
    const unsigned int port_option = port;
    // The user's ssh configuration and every known-hosts file play no part in libssh: the
    // library's defaults only, and the host key is checked against our own store, whose
    // recorded key types for this name are asked for first.
    if (ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_HOST, address.c_str()) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_PORT, &port_option) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_USER, user.c_str()) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, host_key_algorithms(host, port).c_str()) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_NODELAY, &yes) != SSH_OK)
        return fail(library_error(session));
    ssh_set_blocking(session, 0);

    TRY(handshake(*conn, host, port));
    TRY(authenticate(*conn, pass));
    if (!conn->start_processing()) return fail("Could not set up processing for the SSH session");
    return SshClient(std::move(conn));
}

Result<Channel> SshClient::open_channel(Deadline until) { return Channel::open_session(connection_, until); }

Result<std::string> SshClient::run_command(const std::string& command) {
    return run_command(command, kMaxCommandOutput);
}

Result<std::string> SshClient::run_command(const std::string& command, std::size_t max_output) {
    TRY_ASSIGN(Channel channel, open_channel());
    return run_command_on(std::move(channel), command, max_output, std::nullopt);
}

Result<std::string> SshClient::run_command_until(const std::string& command, Clock::time_point until) {
    connection_->pause_inactivity();
    struct Resume {
        Connection& connection;
        ~Resume() { connection.resume_inactivity(); }
    } resume{*connection_};
    TRY_ASSIGN(Channel channel, open_channel(until));
    return run_command_on(std::move(channel), command, kMaxCommandOutput, until);
}

}  // namespace tessel::ssh
