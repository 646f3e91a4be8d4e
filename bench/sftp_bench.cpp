// Times tessel's transfer commands against OpenSSH's sftp client on the same file and server:
// a private test sshd on loopback, and the same through a delaying proxy for a real link's
// round trip. See README.md.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "bridge/dispatcher.hpp"
#include "delay_proxy.hpp"
#include "support/test_sshd.hpp"

// The whole environment of this process, copied into each sftp child so the child inherits
// everything this process has and only gains the askpass variables.
extern char** environ;

namespace {

using namespace tessel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Settings from the command line; with min_ratio unset the run only measures and never fails on a
// ratio.
struct Options {
    // Size in MiB, turned into bytes in main.
    std::uint64_t size_mib = 256;
    // Each entry gives its own upload and download pair of figures; 0 connects straight to the
    // sshd, above 0 goes through a proxy adding that delay.
    std::vector<int> rtts_ms = {0, 50};
    // Runs per side for each round trip; the best time is kept.
    int repeat = 1;
    // Checked only for runs with a round trip: on loopback both clients are bound by CPU and
    // the figures move with whatever else the machine is doing.
    std::optional<double> min_ratio;
};

void usage() {
    std::fprintf(stderr,
                 "usage: sftp_bench [--size-mib N] [--rtt-ms A,B,...] [--repeat N] [--min-ratio R] [--short]\n"
                 "  --short   16 MiB, round trips 0 and 50 ms, fails when a ratio at 50 ms is under 0.5\n");
}

// Flags are read in order, so a later flag overrides what --short set: "--short --size-mib 64"
// copies 64 MiB with --short's round trips and minimum ratio. An unknown flag or a flag missing
// its value gives nullopt, which main answers with usage and exit 2.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the next argument as this flag's value by advancing i, so the loop skips it;
        // nullopt when the flag is the last argument.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (a == "--short") {
            o.size_mib = 16;
            o.rtts_ms = {0, 50};
            o.min_ratio = 0.5;
        } else if (a == "--size-mib") {
            auto v = value();
            if (!v) return std::nullopt;
            o.size_mib = std::stoull(*v);
        } else if (a == "--rtt-ms") {
            auto v = value();
            if (!v) return std::nullopt;
            // The list replaces the defaults rather than adding to them: "--rtt-ms 0,25,100" gives
            // exactly three rounds.
            o.rtts_ms.clear();
            std::stringstream ss(*v);
            for (std::string part; std::getline(ss, part, ',');) o.rtts_ms.push_back(std::stoi(part));
        } else if (a == "--repeat") {
            auto v = value();
            if (!v) return std::nullopt;
            // Clamped so zero or a negative number still gives one run, and every Figure slot gets
            // a time.
            o.repeat = std::max(1, std::stoi(*v));
        } else if (a == "--min-ratio") {
            auto v = value();
            if (!v) return std::nullopt;
            o.min_ratio = std::stod(*v);
        } else {
            return std::nullopt;
        }
    }
    return o;
}

// Elapsed steady-clock time as fractional seconds.
double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A fixed seed makes every run copy the same bytes, and random bytes do not compress, so
// compression on the link cannot shorten either copy.
void write_random_file(const fs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 rng(20261216);
    // 1 << 17 words of 8 bytes is 1 MiB per write; a size that is not a whole number of MiB ends
    // with a partial block, e.g. 2.5 MiB writes 1, 1, then 0.5 MiB.
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t done = 0; done < size;) {
        for (auto& w : block) w = rng();
        std::uint64_t n = std::min<std::uint64_t>(size - done, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
}

// Sizes are compared first, so a truncated copy fails without reading; then both files are
// compared 1 MiB at a time, and equal sizes make both streams reach their end together.
bool same_contents(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb || fs::file_size(a) != fs::file_size(b)) return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())))
            return false;
    }
    return true;
}

// Drops every event a command emits, since only the command's final answer is timed.
class NoEvents : public bridge::EventSink {
public:
    Status emit(std::string_view, const Json&) override { return {}; }
};

// One command through the program's own table and dispatcher, as the page would call it.
struct Tessel {
    // Held for the Tessel's lifetime and passed to every dispatch, so all runs share it.
    AppState state;
    NoEvents events;
    // Built once; each run looks its command name up in it.
    bridge::CommandTable table = make_command_table();

    // Seconds taken, or the error text.
    Result<double> run(const std::string& command, Json args) {
        // Turns the reply callback into a blocking call: whichever thread calls the reply sets
        // answer under the mutex and wakes the wait below.
        std::mutex m;
        std::condition_variable cv;
        std::optional<std::pair<bool, Json>> answer;
        auto reply = std::make_shared<bridge::Reply>([&](bool ok, Json v) {
            std::lock_guard lock(m);
            answer.emplace(ok, std::move(v));
            cv.notify_all();
        });
        // The clock starts before dispatch and stops only once the reply has landed, so the figure
        // covers the whole command.
        auto t0 = Clock::now();
        bridge::dispatch_invoke(table, bridge::Invocation{command, std::move(args), false, reply},
                                bridge::CommandContext{state, events});
        std::unique_lock lock(m);
        // The predicate also covers a reply that arrived before the wait began, and spurious
        // wakeups.
        cv.wait(lock, [&] { return answer.has_value(); });
        double took = seconds_since(t0);
        // On failure the answer's payload is read as the error text.
        if (!answer->first) return fail(answer->second.get<std::string>());
        return took;
    }
};

// OpenSSH's sftp in batch mode, the password given through SSH_ASKPASS.
struct OpenSsh {
    fs::path dir;
    std::string user, password;

    // Writes the batch line and the askpass script into dir, then times one sftp process from
    // spawn to exit; every call rewrites the same three files, so calls must not overlap.
    Result<double> run(std::uint16_t port, const std::string& batch_line) {
        const fs::path batch = dir / "batch";
        const fs::path askpass = dir / "askpass.sh";
        const fs::path log = dir / "sftp.log";
        {
            std::ofstream(batch) << batch_line << "\n";
            // The password stays in the environment of the child, never in a file.
            std::ofstream(askpass) << "#!/bin/sh\nprintf '%s\\n' \"$TESSEL_BENCH_PASSWORD\"\n";
            // Owner-only permissions include execute, which ssh needs to run the script.
            fs::permissions(askpass, fs::perms::owner_all);
        }
        // -F /dev/null shuts out any user ssh configuration; BatchMode=no lets ssh ask for a
        // password, which askpass answers; the known_hosts in dir accepts the test server's key on
        // first use apart from the user's own file.
        std::vector<std::string> args = {"/usr/bin/sftp", "-q", "-F", "/dev/null",
                                         "-o", "BatchMode=no", "-b", batch.string(),
                                         "-P", std::to_string(port),
                                         "-o", "StrictHostKeyChecking=accept-new",
                                         "-o", "UserKnownHostsFile=" + (dir / "known_hosts").string(),
                                         "-o", "PreferredAuthentications=password",
                                         "-o", "NumberOfPasswordPrompts=1",
                                         user + "@127.0.0.1"};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("SSH_ASKPASS=" + askpass.string());
        // force makes ssh call the askpass program even when a terminal is present.
        env.push_back("SSH_ASKPASS_REQUIRE=force");
        env.push_back("TESSEL_BENCH_PASSWORD=" + password);
        std::vector<char*> argv, envp;
        // The char* arrays point into args and env, which must stay alive and unchanged until
        // posix_spawn returns.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // stdin from /dev/null so sftp cannot wait on the terminal; stdout goes to the log and
        // stderr is duplicated onto it, so the failure text below holds both.
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        pid_t pid;
        // The time spans process start, connect, log in, the copy and close, like tessel's whole
        // command.
        auto t0 = Clock::now();
        int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        // posix_spawn returns the error number itself rather than setting errno.
        if (rc != 0) return fail(std::string("cannot start sftp: ") + std::strerror(rc));
        int status = 0;
        // Retries a wait interrupted by a signal, so status is read only after the child has
        // exited.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        double took = seconds_since(t0);
        // A signal death or a nonzero exit counts as failure, and the log's text becomes the
        // error.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return fail("sftp failed: " + test::read_text_file(log));
        return took;
    }
};

struct Figure {
    int rtt_ms;
    std::string direction;
    // 0 means no time yet; best() stores the first time and then keeps the minimum.
    double ours = 0, openssh = 0;  // best seconds
};

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parse(argc, argv);
    if (!parsed) {
        usage();
        return 2;
    }
    const Options opt = *parsed;
    // MiB to bytes: the default 256 gives 268435456.
    const std::uint64_t size = opt.size_mib * 1024 * 1024;

    try {
        test::ScopedDataHome data_home;  // a private known_hosts for tessel
        test::ExtraSshd server;
        const test::SshdInfo& s = server.info();
        test::ScopedTempDir work("sftp-bench");
        const fs::path source = work.path() / "source";
        write_random_file(source, size);

        Tessel tessel;
        OpenSsh openssh{work.path(), s.user, s.password};
        const std::string remote = s.scratch;
        std::vector<Figure> figures;

        std::printf("sftp_bench: %llu MiB file, sshd %s:%u, %d run(s) each, best taken\n",
                    static_cast<unsigned long long>(opt.size_mib), s.host.c_str(), s.port, opt.repeat);
        // Each round trip gets its own proxy, created only when rtt is above zero and destroyed at
        // the end of the round; both clients use port, so both see the same delay.
        for (int rtt : opt.rtts_ms) {
            std::unique_ptr<bench::DelayProxy> proxy;
            std::uint16_t port = s.port;
            if (rtt > 0) {
                proxy = std::make_unique<bench::DelayProxy>(s.port, std::chrono::milliseconds(rtt));
                port = proxy->port();
            }
            // with() copies these and adds or overwrites the keys from extra, leaving server_args
            // unchanged for the next command.
            Json server_args{{"host", "127.0.0.1"}, {"port", port}, {"user", s.user}, {"pass", s.password}};
            auto with = [&](Json extra) {
                Json a = server_args;
                for (auto& [k, v] : extra.items()) a[k] = v;
                return a;
            };
            Figure up{rtt, "upload"}, down{rtt, "download"};
            auto best = [](double& slot, double t) { slot = slot == 0 ? t : std::min(slot, t); };
            auto check = [](const Result<double>& r, const char* what) {
                if (!r.ok()) throw std::runtime_error(std::string(what) + ": " + r.error());
                return *r;
            };
            auto verify = [](const fs::path& a, const fs::path& b, const char* what) {
                if (!same_contents(a, b)) throw std::runtime_error(std::string(what) + ": the copy differs");
            };
            // Per run: tessel uploads, OpenSSH uploads, then each side downloads the copy it
            // uploaded; the remote paths are compared directly because the server's scratch folder
            // is a path on this machine.
            for (int i = 0; i < opt.repeat; ++i) {
                const fs::path ours_up = remote + "/tessel-up", ossh_up = remote + "/openssh-up";
                const fs::path ours_down = work.path() / "tessel-down", ossh_down = work.path() / "openssh-down";
                best(up.ours, check(tessel.run("local_to_sftp", with({{"localPath", source.string()},
                                                                        {"remotePath", ours_up.string()}})),
                                    "tessel upload"));
                verify(source, ours_up, "tessel upload");
                best(up.openssh, check(openssh.run(port, "put " + source.string() + " " + ossh_up.string()),
                                       "OpenSSH upload"));
                verify(source, ossh_up, "OpenSSH upload");
                best(down.ours, check(tessel.run("sftp_to_local", with({{"remotePath", ours_up.string()},
                                                                          {"localPath", ours_down.string()}})),
                                      "tessel download"));
                verify(source, ours_down, "tessel download");
                best(down.openssh, check(openssh.run(port, "get " + ossh_up.string() + " " + ossh_down.string()),
                                         "OpenSSH download"));
                verify(source, ossh_down, "OpenSSH download");
                // Removing all four copies makes every run start with no existing target file.
                fs::remove(ours_up);
                fs::remove(ossh_up);
                fs::remove(ours_down);
                fs::remove(ossh_down);
            }
            figures.push_back(up);
            figures.push_back(down);
        }

        std::printf("%-8s %-9s %12s %12s %7s\n", "rtt", "direction", "tessel", "OpenSSH", "ratio");
        bool below = false;
        for (const auto& f : figures) {
            // MB here is 10^6 bytes, so 16 MiB reports as 16.78 MB.
            const double mb = static_cast<double>(size) / 1e6;
            // OpenSSH's time over tessel's, so above 1 means tessel was faster: with 16 MiB,
            // tessel at 0.5 s and OpenSSH at 0.8 s print 33.6 MB/s, 21.0 MB/s and 1.60x.
            const double ratio = f.openssh / f.ours;
            std::printf("%5d ms %-9s %7.1f MB/s %7.1f MB/s %6.2fx\n", f.rtt_ms, f.direction.c_str(), mb / f.ours,
                        mb / f.openssh, ratio);
            // Only rows with a round trip are checked, and only when a minimum was given; every
            // row prints before the verdict.
            if (opt.min_ratio && f.rtt_ms > 0 && ratio < *opt.min_ratio) below = true;
        }
        std::printf("(each figure is the whole command: connect, log in, copy, close)\n");
        if (below) {
            std::printf("FAILED: a ratio with a round trip is below %.2f\n", *opt.min_ratio);
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sftp_bench: %s\n", e.what());
        return 1;
    }
}
