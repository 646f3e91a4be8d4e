#include "ssh/ssh_client.hpp"

#include <poll.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "core/utf8.hpp"
#include "ssh/posix_script.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/startup_gate.hpp"
#include "ssh/tcp_connect.hpp"

namespace tessel::ssh {
namespace {

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

// Whether fd (when given) is readable now, or within `within`.
bool readable_now(int fd, std::chrono::milliseconds within = {}) {
    if (fd < 0) {
        std::this_thread::sleep_for(within);
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, static_cast<int>(within.count()));
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

std::string library_error(ssh_session session) {
    const char* err = ssh_get_error(session);
    return err && *err ? err : kDisconnected;
}

// What ends a login besides the server: its time limit, running from the identification, and
// its stop (`stop_fd` readable). `why` holds the text once one of them has ended it.
struct LoginBounds {
    int stop_fd = -1;
    Clock::time_point deadline{};
    std::optional<std::string> why;
};

// libssh's text for a negotiation with nothing in common reads "kex error : no match for method
// kex algos: server [a,b], client [c,d]". The user is told what the server offers and that the
// SSH library here lacks it (libssh 0.10 has no sntrup761x25519-sha512@openssh.com, which a
// hardened OpenSSH may offer alone).
std::string negotiation_text(const std::string& library_text) {
    constexpr std::string_view lead = "no match for method ";
    const auto at = library_text.find(lead);
    const auto offer = library_text.find(": server [", at);
    const auto offer_end = library_text.find(']', offer);
    if (at == std::string::npos || offer == std::string::npos || offer_end == std::string::npos) return library_text;
    const std::string method = library_text.substr(at + lead.size(), offer - at - lead.size());
    // The markers a server lists among its methods (strict key exchange, extension info) are
    // not methods anyone could lack.
    std::string offered;
    std::string_view rest = std::string_view(library_text).substr(offer + 10, offer_end - offer - 10);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        if (!name.starts_with("kex-strict-") && !name.starts_with("ext-info-"))
            offered += (offered.empty() ? "" : ",") + std::string(name);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    const std::string what = method == "kex algos"              ? "key exchange methods"
                             : method == "server host key algo" ? "host key types"
                             : method.starts_with("encryption") ? "ciphers"
                             : method.starts_with("mac")        ? "MACs"
                                                                : method;
    std::string library = ssh_version(0);
    library = "libssh " + library.substr(0, library.find('/'));
    return "The server offers only " + what + " that this program's SSH library (" + library +
           ") does not have: " + offered + ". Reaching this server needs a build with a newer libssh";
}

// Identification and key exchange, until libssh reports the session set up.
// `identified` tells whether the server said a word before a failure.
Status handshake(Connection& conn, const std::string& host, std::uint16_t port, bool& identified,
                 LoginBounds& bounds) {
    ssh_session s = conn.session();
    const auto identification_deadline = Clock::now() + kIdentificationTimeout;
    identified = false;
    for (;;) {
        const int rc = ssh_connect(s);
        if (!identified && ssh_get_serverbanner(s)) {
            identified = true;
            conn.arm_inactivity();
            bounds.deadline = Clock::now() + kLoginTimeLimit;
        }
        if (rc == SSH_OK) break;
        if (rc == SSH_ERROR) return fail(negotiation_text(conn.end_if_dead() ? conn.end_text() : library_error(s)));
        switch (conn.wait(identified ? bounds.deadline : identification_deadline, bounds.stop_fd)) {
            case Connection::Wake::Timeout:
                if (identified) return fail(kLoginTimeLimitText);
                return fail("The server sent no SSH identification within " +
                            std::to_string(kIdentificationTimeout.count()) + " seconds");
            case Connection::Wake::WakeFd: return fail(kLoginStoppedText);
            case Connection::Wake::Ended: return fail(conn.end_text());
            default: break;
        }
    }
    return check_server_key(s, host, port);
}

// Waits for the answer to an authentication call that libssh runs without blocking.
template <class Call>
int auth_answer(Connection& conn, LoginBounds& bounds, Call call) {
    for (;;) {
        const int rc = call();
        if (rc != SSH_AUTH_AGAIN) return rc;
        switch (conn.wait(bounds.deadline, bounds.stop_fd)) {
            case Connection::Wake::Ended: return SSH_AUTH_ERROR;
            case Connection::Wake::Timeout: bounds.why = kLoginTimeLimitText; return SSH_AUTH_ERROR;
            case Connection::Wake::WakeFd: bounds.why = kLoginStoppedText; return SSH_AUTH_ERROR;
            default: break;
        }
    }
}

// sshd's own line for a session of an account whose password has expired, and what PAM and
// the shadow check tell such a login.
constexpr std::string_view kNoTtyForPasswordChange = "Password change required but no TTY available.";
constexpr std::string_view kExpiredPasswordWords[] = {
    kNoTtyForPasswordChange,
    "You are required to change your password immediately",
    "Your password has expired",
};

// The password given to the server's own prompts: a server with PasswordAuthentication off and
// keyboard-interactive on (PAM) asks for it as "Password:". Only one prompt that does not echo
// is answered with it; any other prompt (a one-time code, a question shown as it is typed) is
// something this program cannot answer, which the user is told in so many words rather than
// being told the password is wrong.
Status keyboard_interactive(Connection& conn, const std::string& pass, LoginBounds& bounds) {
    ssh_session s = conn.session();
    bool answered = false;
    for (;;) {
        const int rc = auth_answer(conn, bounds, [&] { return ssh_userauth_kbdint(s, nullptr, nullptr); });
        if (rc == SSH_AUTH_SUCCESS) return {};
        if (rc != SSH_AUTH_INFO) return fail(kAuthenticationFailed);
        const int prompts = ssh_userauth_kbdint_getnprompts(s);
        for (int i = 0; i < prompts; ++i) {
            char echo = 0;
            const char* prompt = ssh_userauth_kbdint_getprompt(s, static_cast<unsigned>(i), &echo);
            const std::string text = prompt ? prompt : "";
            if (echo || answered) {
                // PAM asks for the new password during the login (with the old one first).
                const char* instruction = ssh_userauth_kbdint_getinstruction(s);
                if (names_expired_password(text) || (instruction && names_expired_password(instruction)))
                    return fail(kPasswordExpired);
                return fail(std::string(kUnanswerablePrompt) + " (\"" + text + "\")");
            }
            if (ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), pass.c_str()) < 0)
                return fail(kAuthenticationFailed);
            answered = true;
        }
        conn.note_activity();
    }
}

Status authenticate(Connection& conn, const std::string& pass, LoginBounds& bounds) {
    ssh_session s = conn.session();
    if (conn.end_if_dead()) return fail(kChannelSendError);
    conn.note_activity();
    const int rc = auth_answer(conn, bounds, [&] { return ssh_userauth_password(s, nullptr, pass.c_str()); });
    if (rc == SSH_AUTH_SUCCESS) return {};
    // A refusal, a partial success and a connection that ended first all read the same, unless
    // the server asks for the password through its own prompts instead (the refusal lists the
    // methods it takes).
    if (rc == SSH_AUTH_DENIED && !conn.end_if_dead() && (ssh_userauth_list(s, nullptr) & SSH_AUTH_METHOD_INTERACTIVE))
        return keyboard_interactive(conn, pass, bounds);
    return fail(kAuthenticationFailed);
}

}  // namespace

namespace {

// Everything the command prints, until end-of-file or the end of the channel; with `status`,
// also its exit status, which may come after the end-of-file.
Result<std::string> collect(Channel channel, const std::string& command, std::size_t max_output, Deadline until,
                            std::optional<int>* status) {
    TRY(channel.send_exec(kScriptCommand));
    // A server that will not run it (a forced command, a refusing shell) may have closed the
    // channel before the input is through; what it said instead is the answer, collected below.
    if (channel.write_all(script_input(command), until).ok()) (void)channel.send_eof();
    std::string output;
    bool eof = false;
    for (;;) {
        auto message = channel.next_message(until);
        if (!message) {
            if (until && !channel.ended()) return fail(kCommandTimeLimit);
            break;
        }
        using Kind = ChannelMessage::Kind;
        if (!eof && (message->kind == Kind::Data || message->kind == Kind::ExtendedData)) {
            if (output.size() + message->bytes.size() > max_output)
                return fail("The command's output passed the limit of " + std::to_string(max_output) +
                            " bytes; it was stopped there");
            output += message->bytes;
        } else if (message->kind == Kind::Eof) {
            eof = true;
        } else if (message->kind == Kind::ExitStatus && status) {
            *status = message->exit_status;
        } else if (message->kind == Kind::Close) {
            break;
        }
        // The exit status does not end the output: OpenSSH sends it as soon as the command has
        // been reaped, ahead of output still waiting for window space or still being written
        // by a process the command left behind. End-of-file comes after the last byte.
        if (eof && (!status || status->has_value())) break;
    }
    return utf8_lossy(output);
}

}  // namespace

bool names_expired_password(std::string_view server_words) {
    for (const auto words : kExpiredPasswordWords)
        if (server_words.find(words) != std::string_view::npos) return true;
    return false;
}

bool is_expired_password_refusal(const CommandRun& run) {
    return run.exit_status == 1 && run.output.find(kNoTtyForPasswordChange) != std::string::npos;
}

Result<CommandRun> run_command_with_status_on(Channel channel, const std::string& command) {
    CommandRun run;
    TRY_ASSIGN(run.output, collect(std::move(channel), command, kMaxCommandOutput, std::nullopt, &run.exit_status));
    return run;
}

Result<std::string> run_command_on(Channel channel, const std::string& command, std::size_t max_output,
                                   Deadline until) {
    return collect(std::move(channel), command, max_output, until, nullptr);
}

namespace {

// One login: TCP connect, identification, key exchange, authentication. `dropped` tells a
// connection the server closed before it sent its identification: its MaxStartups turned it
// away, and nothing was asked of it yet.
Result<std::shared_ptr<Connection>> log_in(const std::string& host, std::uint16_t port, const std::string& user,
                                           const std::string& pass, bool inactivity_timeout, int stop_fd,
                                           bool& dropped) {
    dropped = false;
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

    bool identified = false;
    LoginBounds bounds{stop_fd};
    if (auto shook = handshake(*conn, host, port, identified, bounds); !shook.ok()) {
        dropped = !identified && conn->end_if_dead();
        return std::move(shook).take_error();
    }
    if (auto authed = authenticate(*conn, pass, bounds); !authed.ok())
        return fail(bounds.why ? *bounds.why : authed.error());
    if (!conn->start_processing()) return fail("Could not set up processing for the SSH session");
    return conn;
}

}  // namespace

Result<SshClient> SshClient::connect(StartupGate& gate, const std::string& host, std::uint16_t port,
                                     const std::string& user, const std::string& pass, bool inactivity_timeout,
                                     int stop_fd) {
    init_library();
    const auto give_up = Clock::now() + kDroppedLoginRetryTime;
    for (int drops = 0;; ++drops) {
        // Held until the login has answered, so a burst of connections to one server never has
        // more than a few of them unauthenticated at once.
        auto turn = gate.enter(host, port);
        if (readable_now(stop_fd)) return fail(kLoginStoppedText);
        bool dropped = false;
        auto conn = log_in(host, port, user, pass, inactivity_timeout, stop_fd, dropped);
        if (conn.ok()) {
            turn.logged_in();
            return SshClient(std::move(conn).value());
        }
        if (!dropped) return std::move(conn).take_error();
        const auto pause = turn.dropped(drops);
        if (!pause || Clock::now() + *pause >= give_up) return std::move(conn).take_error();
        if (readable_now(stop_fd, *pause)) return fail(kLoginStoppedText);
    }
}

Result<Channel> SshClient::open_channel(Deadline until) { return Channel::open_session(connection_, until); }

Result<std::string> SshClient::run_command(const std::string& command) {
    return run_command(command, kMaxCommandOutput);
}

Result<std::string> SshClient::run_command(const std::string& command, std::size_t max_output) {
    TRY_ASSIGN(Channel channel, open_channel());
    return run_command_on(std::move(channel), command, max_output, std::nullopt);
}

Result<CommandRun> SshClient::run_command_with_status(const std::string& command) {
    TRY_ASSIGN(Channel channel, open_channel());
    return run_command_with_status_on(std::move(channel), command);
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
