/*
 * Runs and times the benchmark's two clients. TesselClient sends a command through the program's
 * dispatcher and blocks until its reply callback fires. OpenSshClient builds ssh or sftp command
 * lines from shared options, and spawn_timed starts them through spawn_and_wait with a password
 * helper script, capturing their output in its work folder. run_local uses the same spawner for
 * plain local tools. Each time is steady-clock seconds, taken from just before the spawn or
 * dispatch.
 */
#include "clients.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "app/commands.hpp"
#include "bridge/dispatcher.hpp"

// Spawned children get a copy of this process's environment, read from here.
extern char** environ;

namespace tessel::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Drops every event a command emits, since no page is listening.
class NoEvents : public bridge::EventSink {
public:
    Status emit(std::string_view, const Json&) override { return {}; }
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts args[0] with stdin from /dev/null and stdout (and stderr, unless split) to output;
// answers the exit status or why it could not start.
Result<std::pair<int, double>> spawn_and_wait(const std::vector<std::string>& args,
                                              const std::vector<std::string>& extra_env,
                                              const std::filesystem::path& output,
                                              const std::filesystem::path& errors) {
    // The extra variables come after the inherited ones.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // posix_spawnp takes non-const char pointers, so they point into this copy, which lives until
    // the call returns.
    std::vector<std::string> argv_text = args;
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // stdin comes from /dev/null so a child never waits for input; stdout and stderr go to
    // separate files, truncated and created with mode 0600.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    // The clock starts before the spawn, so process start-up counts in the time.
    const auto t0 = Clock::now();
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawnp returns its error number rather than setting errno.
    if (rc != 0) return fail("cannot start " + args[0] + ": " + std::strerror(rc));
    int status = 0;
    // Retried when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    // A child ended by a signal is reported as 128 plus the signal number, as shells do: SIGKILL
    // gives 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return std::pair{code, took};
}

}  // namespace

// table_ is built from state_, which is declared before it and so is constructed first.
TesselClient::TesselClient() : table_(make_command_table(state_)) {}

Result<Timed> TesselClient::run(const std::string& command, Json args) {
    NoEvents events;
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::pair<bool, Json>> answer;
    // The reply may come from another thread, so the answer is stored under the mutex and the
    // condition variable wakes the wait below, which has no timeout.
    auto reply = std::make_shared<bridge::Reply>([&](bool ok, Json v) {
        std::lock_guard lock(m);
        answer.emplace(ok, std::move(v));
        cv.notify_all();
    });
    const auto t0 = Clock::now();
    bridge::dispatch_invoke(table_, bridge::Invocation{command, std::move(args), false, reply},
                            bridge::CommandContext{events});
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return answer.has_value(); });
    // The page receives the answer as JSON text, so writing it is part of the command.
    const std::string text = dump_json(answer->second);
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    // A failed command's message is its answer when that is a string, and the whole answer as JSON
    // text otherwise.
    if (!answer->first) return fail(answer->second.is_string() ? answer->second.get<std::string>() : text);
    return Timed{took, std::move(answer->second)};
}

Json Server::args(Json extra) const {
    Json a{{"host", host}, {"port", port}, {"user", user}, {"pass", password}};
    // Extra keys replace server keys of the same name.
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
}

// A path like my dir/a"b becomes "my dir/a\"b", with the whole word in quotes.
std::string openssh_word(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Port 0 means the server's own port. -F /dev/null keeps user configuration out; accept-new
// records the host key on the first run in a private known_hosts; a single password prompt makes a
// wrong password fail instead of asking again.
std::vector<std::string> OpenSshClient::common_options(std::uint16_t port, const char* port_flag) const {
    return {"-F", "/dev/null", port_flag, std::to_string(port ? port : server_.port),
            "-o", "StrictHostKeyChecking=accept-new",
            "-o", "UserKnownHostsFile=" + openssh_word((work_ / "known_hosts").string()),
            "-o", "PreferredAuthentications=password",
            "-o", "NumberOfPasswordPrompts=1"};
}

Result<Timed> OpenSshClient::spawn_timed(std::vector<std::string> args, bool keep_output) {
    // The helper is written once per work folder and prints the password from the child's
    // environment, so the password itself is not written to disk.
    const auto askpass = work_ / "askpass.sh";
    if (!std::filesystem::exists(askpass)) {
        std::ofstream(askpass) << "#!/bin/sh\nprintf '%s\\n' \"$TESSEL_BENCH_PASSWORD\"\n";
        std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
    }
    const auto out = work_ / "openssh.out";
    const auto err = work_ / "openssh.err";
    TRY_ASSIGN(auto done, spawn_and_wait(args,
                                         {"SSH_ASKPASS=" + askpass.string(), "SSH_ASKPASS_REQUIRE=force",
                                          "TESSEL_BENCH_PASSWORD=" + server_.password},
                                         keep_output ? out : std::filesystem::path("/dev/null"), err));
    // A nonzero exit fails with the child's stderr text.
    if (done.first != 0) return fail(args[0] + " failed (" + std::to_string(done.first) + "): " + read_file(err));
    // When output is not kept, the answer is null.
    return Timed{done.second, keep_output ? Json(read_file(out)) : Json()};
}

Result<Timed> OpenSshClient::ssh(const std::vector<std::string>& remote_args,
                                 const std::vector<std::string>& ssh_options, std::uint16_t port) {
    std::vector<std::string> args = {"ssh", "-q"};
    for (auto& o : common_options(port, "-p")) args.push_back(o);
    args.insert(args.end(), ssh_options.begin(), ssh_options.end());
    args.push_back(server_.user + "@" + server_.host);
    args.insert(args.end(), remote_args.begin(), remote_args.end());
    // Output of a flood goes to /dev/null, as the reference asks; short answers are kept.
    const bool keep = std::find(ssh_options.begin(), ssh_options.end(), "-tt") == ssh_options.end();
    return spawn_timed(std::move(args), keep);
}

Result<Timed> OpenSshClient::sftp(const std::vector<std::string>& batch, std::uint16_t port) {
    const auto batch_file = work_ / "batch";
    {
        std::ofstream out(batch_file);
        for (const auto& line : batch) out << line << "\n";
    }
    std::vector<std::string> args = {"sftp", "-q"};
    for (auto& o : common_options(port, "-P")) args.push_back(o);
    // BatchMode=no must come before -b, or -b turns it on and the password is never asked.
    for (const char* o : {"-o", "BatchMode=no", "-b"}) args.emplace_back(o);
    args.push_back(batch_file.string());
    args.push_back(server_.user + "@" + server_.host);
    return spawn_timed(std::move(args), true);
}

Result<double> run_local(const std::vector<std::string>& args, const std::filesystem::path& output) {
    // Errors go next to the output, in a file named after it with ".err" added.
    const auto errors = output.string() + ".err";
    TRY_ASSIGN(auto done, spawn_and_wait(args, {}, output, errors));
    if (done.first != 0) return fail(args[0] + " failed: " + read_file(errors));
    return done.second;
}

}  // namespace tessel::bench
