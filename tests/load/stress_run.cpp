// Load through the real dispatcher against a test sshd of its own: for a number of seconds,
// 100 sftp_list_dir kept in flight, 20 live SSH shells each answering computed input, 10
// statistics streams and a stream of local file commands. Every answer is checked, and once
// the work is over the process must hold the threads and descriptors it held before, and
// about the memory.
//
//     build/tests/load/stress_run                 # 60 seconds
//     build/tests/load/stress_run --seconds 10    # the short form CTest runs
//     build/tests/load/stress_run --stock-limits  # against OpenSSH's stock MaxStartups and
//                                                 # MaxSessions, as real servers have them
//
// Run as root (the test sshd needs it). Prints the figures; exits 1 on any wrong or missing
// answer or anything left behind.

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "bridge/dispatcher.hpp"
#include "core/runtime.hpp"
#include "files/base64.hpp"
#include "monitor/commands.hpp"
#include "ssh/connection_pool.hpp"
#include "ssh/shell.hpp"
#include "support/process_figures.hpp"
#include "support/test_sshd.hpp"

namespace {

using namespace tessel;
using namespace std::chrono;
using test::ProcessFigures;

constexpr int kListings = 100;
constexpr int kShells = 20;
constexpr int kStreams = 10;

// Where the first wrong answers are kept, and how many there were.
class Faults {
public:
    void add(std::string what) {
        std::lock_guard lock(mutex_);
        if (texts_.size() < 20) texts_.push_back(std::move(what));
        ++count_;
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    void print() const {
        std::lock_guard lock(mutex_);
        for (const auto& t : texts_) std::printf("  fault: %s\n", t.c_str());
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    int count_ = 0;
};

Faults faults;

// One answer, waited for.
struct Answer {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    Json value;

    bridge::ReplyPtr reply() {
        return std::make_shared<bridge::Reply>([this](bool is_ok, Json v) {
            std::lock_guard lock(mutex);
            done = true;
            ok = is_ok;
            value = std::move(v);
            cv.notify_all();
        });
    }
    bool wait(milliseconds timeout) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return done; });
    }
    std::string summary() {
        std::lock_guard lock(mutex);
        if (!done) return "no answer";
        return ok ? "ok: " + value.dump() : "error: " + value.get<std::string>();
    }
};

// The events: each shell's recent output, and the statistics samples checked as they come.
class LoadEvents : public bridge::EventSink {
public:
    Status emit(std::string_view name, const Json& payload) override {
        if (!bridge::is_valid_event_name(name)) return fail(bridge::kBadEventName);
        std::lock_guard lock(mutex_);
        if (name == "stats-data") {
            check_sample(payload);
        } else if (name.rfind("ssh-data-", 0) == 0 && payload.is_string()) {
            std::string& out = shell_output_[std::string(name.substr(9))];
            out += payload.get<std::string>();
            if (out.size() > 64 * 1024) out.erase(0, out.size() - 16 * 1024);
            cv_.notify_all();
        }
        return {};
    }

    // Waits until the shell has printed `token`, and forgets its output up to there.
    bool wait_for(const std::string& session, const std::string& token, milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] {
            std::string& out = shell_output_[session];
            const auto at = out.find(token);
            if (at == std::string::npos) return false;
            out.erase(0, at + token.size());
            return true;
        });
    }

    std::map<std::string, int> samples() const {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    int degraded() const {
        std::lock_guard lock(mutex_);
        return degraded_;
    }
    // Samples whose first probe measured the server.
    std::map<std::string, int> measured() const {
        std::lock_guard lock(mutex_);
        return measured_;
    }
    int starved_cycles() const {
        std::lock_guard lock(mutex_);
        return starved_cycles_;
    }

private:
    // "12.34", and "34%": the figures' forms.
    static bool digits(std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    static bool two_decimals(std::string_view s) {
        const auto dot = s.find('.');
        return dot != std::string_view::npos && digits(s.substr(0, dot)) && s.size() - dot == 3 &&
               digits(s.substr(dot + 1));
    }
    static bool one_decimal(std::string_view s) {
        const auto dot = s.find('.');
        return dot != std::string_view::npos && digits(s.substr(0, dot)) && s.size() - dot == 2 &&
               digits(s.substr(dot + 1));
    }
    static bool percent(std::string_view s) { return s.size() > 1 && s.back() == '%' && digits(s.substr(0, s.size() - 1)); }

    void check_sample(const Json& p) {
        // The six fixed keys, and the cycle's round trip after them unless its channel failed.
        const bool shaped = p.is_object() && (p.size() == 6 || (p.size() == 7 && p.contains("latency_ms"))) &&
                            p.contains("node_id") && p["node_id"].is_string();
        if (!shaped) return faults.add("a sample of the wrong shape: " + p.dump());
        if (p.size() == 7 && !(p["latency_ms"].is_string() && one_decimal(p["latency_ms"].get<std::string>())))
            return faults.add("a sample with a round trip that is no figure: " + p.dump());
        for (const char* key : {"cpu", "ram", "disk", "uptime", "os"})
            if (!p.contains(key) || !p[key].is_string()) return faults.add("a sample without " + std::string(key));
        // The first probe succeeded, or there would be no sample. Each of the others reads as
        // its figure, as its fallback (the probe failed), or empty: a probe silent for the
        // inactivity rule's 5 seconds (an overloaded server) answers what it had printed.
        auto fits = [&](const char* key, bool (*figure)(std::string_view), const char* fallback) {
            const std::string v = p[key];
            if (figure(v)) return true;
            ++degraded_;
            return v == fallback || v.empty();
        };
        auto uptime = [](std::string_view v) { return v.size() > 3 && v.rfind("up ", 0) == 0; };
        auto anything = [](std::string_view v) { return !v.empty(); };
        // A first probe that the starved server left silent for 5 seconds: the inactivity rule
        // ended the connection, so the probe answers the nothing it had printed and the four
        // after it fail. That is the whole shape of such a cycle; counted, not a fault (the end
        // checks that such cycles stay the fewer).
        if (p["ram"] == "" && p["cpu"] == "0.00%" && p["disk"] == "0%" && p["uptime"] == "Desconocido" &&
            p["os"] == "Linux") {
            ++starved_cycles_;
            ++samples_[p["node_id"].get<std::string>()];
            return;
        }
        if (!two_decimals(p["ram"].get<std::string>()) || !fits("cpu", two_decimals, "0.00%") ||
            !fits("disk", percent, "0%") || !fits("uptime", uptime, "Desconocido") || !fits("os", anything, "Linux"))
            return faults.add("a sample with wrong figures: " + p.dump());
        ++samples_[p["node_id"].get<std::string>()];
        ++measured_[p["node_id"].get<std::string>()];
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::string, std::string> shell_output_;
    std::map<std::string, int> samples_;
    std::map<std::string, int> measured_;
    int degraded_ = 0;  // figures that fell back or came empty
    int starved_cycles_ = 0;
};

// The statistics streams' wait between cycles, cut short once the run is over so they reach
// their sixth failure at once when the server has gone.
class Pacer {
public:
    void wait(milliseconds d) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, d, [&] { return released_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
};

struct Bench {
    LoadEvents events;
    AppState state;
    bridge::CommandTable table;

    void start(const std::string& name, Json args, bridge::ReplyPtr reply) {
        if (!bridge::dispatch_invoke(table, bridge::Invocation{name, std::move(args), false, std::move(reply)},
                                     bridge::CommandContext{events}))
            faults.add("unknown command " + name);
    }
    std::string call(const std::string& name, Json args, milliseconds timeout = seconds(60)) {
        Answer answer;
        start(name, std::move(args), answer.reply());
        answer.wait(timeout);
        return answer.summary();
    }
};

Json server_args(const test::SshdInfo& s, Json extra) {
    Json a{{"host", s.host}, {"port", s.port}, {"user", s.user}, {"pass", s.password}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
}

// Memory the allocator holds free goes back first, so that what stays is what is in use.
ProcessFigures trimmed_figures() {
    ::malloc_trim(0);
    return test::settled_figures();
}

// What is allocated and not freed, whatever the allocator keeps around it.
std::size_t heap_in_use_kib() {
    const struct mallinfo2 m = ::mallinfo2();
    return (m.uordblks + m.hblkhd) / 1024;
}

// Listings kept in flight: each answer is checked and, until the deadline, followed at once
// by the next call from the task that answered.
class Listings {
public:
    Listings(Bench& bench, Json args, std::string expected, steady_clock::time_point until)
        : bench_(bench), args_(std::move(args)), expected_(std::move(expected)), until_(until) {}

    void start(int count) {
        for (int i = 0; i < count; ++i) next();
    }
    bool wait_all(milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return in_flight_ == 0; });
    }
    long done() const { return done_; }
    long slow_logins() const { return slow_logins_; }
    // Hands over the answers' latencies and forgets them. They grow with every answer (a
    // minute's run keeps ~30,000, a vector of 256 KiB whose capacity doubles), so they must be
    // gone before the heap is measured, or the run's own record reads as a leak.
    std::vector<double> take_latencies_ms() {
        std::lock_guard lock(mutex_);
        return std::exchange(latencies_, {});
    }

private:
    void next() {
        {
            std::lock_guard lock(mutex_);
            ++in_flight_;
        }
        const auto sent = steady_clock::now();
        bench_.start("sftp_list_dir", args_, std::make_shared<bridge::Reply>([this, sent](bool ok, Json v) {
            std::string got = ok ? sorted_names(v) : "error: " + v.get<std::string>();
            // A login the server takes more than 5 seconds to answer (a starved server) reads
            // "Authentication failed" by the inactivity rule; the server's log tells whether it
            // ever refused one (checked at the end).
            if (got == "error: Authentication failed")
                ++slow_logins_;
            else if (got != expected_)
                faults.add("sftp_list_dir answered " + got);
            ++done_;
            const bool again = steady_clock::now() < until_;
            {
                std::lock_guard lock(mutex_);
                latencies_.push_back(duration<double, std::milli>(steady_clock::now() - sent).count());
            }
            if (again) next();
            std::lock_guard lock(mutex_);
            if (--in_flight_ == 0) cv_.notify_all();
        }));
    }

    static std::string sorted_names(const Json& listing) {
        std::vector<std::string> rows;
        for (const auto& e : listing) rows.push_back(e.dump());
        std::sort(rows.begin(), rows.end());
        std::string out;
        for (const auto& r : rows) out += r + "\n";
        return out;
    }

    Bench& bench_;
    Json args_;
    std::string expected_;
    steady_clock::time_point until_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int in_flight_ = 0;
    std::atomic<long> done_{0};
    std::atomic<long> slow_logins_{0};
    std::vector<double> latencies_;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::string random_text(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(seed = seed * 1103515245 + 12345, seed >> 16);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds_to_run = 60;
    bool stock_limits = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds_to_run = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "--stock-limits") == 0) stock_limits = true;
    }
    test::ScopedDataHome data_home;
    // The raised form leaves the server room for far more logins at once than the program makes.
    test::ExtraSshd server(stock_limits ? std::vector<std::string>{"MaxStartups 10:30:100", "MaxSessions 10"}
                                        : std::vector<std::string>{"MaxStartups 400:30:800", "LoginGraceTime 120"});
    const test::SshdInfo& s = server.info();
    test::ScopedTempDir local("load-local");

    // A directory of known entries to list.
    const std::string listed = s.scratch + "/listed";
    std::filesystem::create_directory(listed);
    std::filesystem::create_directory(listed + "/sub");
    std::ofstream(listed + "/one") << "1";
    std::ofstream(listed + "/three") << "333";
    (void)std::system(("chown -R " + test::shell_quote(s.user) + ": " + test::shell_quote(listed)).c_str());
    struct stat sub{};
    ::stat((listed + "/sub").c_str(), &sub);
    const std::string expected = R"({"name":"one","is_dir":false,"size":1})" "\n"
                                 R"({"name":"sub","is_dir":true,"size":)" + std::to_string(sub.st_size) + "}\n" +
                                 R"({"name":"three","is_dir":false,"size":3})" "\n";

    Pacer pacer;
    auto bench = std::make_unique<Bench>();
    bench->table = make_command_table(bench->state);
    monitor::MonitorOptions monitor_options;
    monitor_options.stats.wait = [&pacer](milliseconds d) { pacer.wait(d); };
    monitor::register_commands(bench->table, bench->state.pool, monitor_options);

    // A first round of everything, so what the libraries and the allocator set up once (and
    // keep) is in the baseline.
    {
        Listings warm_up(*bench, server_args(s, {{"path", listed}}), expected, steady_clock::now());
        warm_up.start(kListings);
        warm_up.wait_all(seconds(120));
        bench->call("connect_ssh", server_args(s, {{"sessionId", "warm-up"}}));
        bench->call("close_ssh", {{"sessionId", "warm-up"}});
        bench->call("local_list_dir", {{"path", local.path().string()}});
        runtime::wait_idle(30000);
        if (faults.count() != 0) {
            std::printf("the warm-up failed:\n");
            faults.print();
            return 1;
        }
    }
    // The connections the pool keeps are not leftovers: both figures are taken without them.
    bench->state.pool.close_idle();
    const ProcessFigures before = trimmed_figures();
    const std::size_t heap_before = heap_in_use_kib();
    std::printf("before: %s, %zu KiB allocated\n", test::to_text(before).c_str(), heap_before);

    // Peaks, sampled while the load runs.
    std::atomic<bool> sampling{true};
    ProcessFigures peak = before;
    std::thread sampler([&] {
        while (sampling) {
            const auto f = ProcessFigures::now();
            peak.threads = std::max(peak.threads, f.threads);
            peak.fds = std::max(peak.fds, f.fds);
            peak.rss_kib = std::max(peak.rss_kib, f.rss_kib);
            peak.tasks = std::max(peak.tasks, f.tasks);
            std::this_thread::sleep_for(milliseconds(200));
        }
    });

    // The long-lived work is set up before the clock starts: the streams and the shells.
    for (int i = 0; i < kStreams; ++i) {
        const std::string got =
            bench->call("start_stats_stream", server_args(s, {{"nodeId", "load-" + std::to_string(i)}}));
        if (got != "ok: null") faults.add("start_stats_stream answered " + got);
    }
    std::vector<std::string> shell_ids;
    {
        std::vector<std::unique_ptr<Answer>> opened;
        for (int i = 0; i < kShells; ++i) {
            shell_ids.push_back("load-shell-" + std::to_string(i));
            opened.push_back(std::make_unique<Answer>());
            bench->start("connect_ssh", server_args(s, {{"sessionId", shell_ids.back()}}), opened.back()->reply());
        }
        for (int i = 0; i < kShells; ++i) {
            opened[i]->wait(seconds(120));
            if (opened[i]->summary() != "ok: null") faults.add(shell_ids[i] + ": connect_ssh answered " + opened[i]->summary());
        }
    }

    const auto t0 = steady_clock::now();
    const auto until = t0 + seconds(seconds_to_run);

    Listings listings(*bench, server_args(s, {{"path", listed}}), expected, until);
    listings.start(kListings);

    // Each shell computes what it is sent; the answer is not in the echo of the input.
    std::atomic<long> shell_round_trips{0};
    std::vector<std::thread> shells;
    for (int i = 0; i < kShells; ++i) {
        shells.emplace_back([&, i] {
            const std::string& id = shell_ids[i];
            for (long n = 1; steady_clock::now() < until; ++n) {
                const std::string sent = bench->call(
                    "write_ssh", {{"sessionId", id}, {"data", "printf 'r%d\\n' $((" + std::to_string(i) +
                                                                 "*1000000+" + std::to_string(n) + "))\n"}});
                if (sent != "ok: null") return faults.add(id + ": write_ssh answered " + sent);
                const std::string token = "r" + std::to_string(i * 1000000L + n) + "\r\n";
                if (!bench->events.wait_for(id, token, seconds(30)))
                    return faults.add(id + ": no answer to input " + std::to_string(n));
                ++shell_round_trips;
            }
        });
    }

    // Local file commands, on their lane, from this thread as from the window's.
    long local_rounds = 0;
    const std::string dir = local.path().string();
    for (unsigned n = 1; steady_clock::now() < until; ++n) {
        const std::string bytes = random_text(1000 + n % 5000, n);
        const std::string b64 = files::base64_encode(bytes);
        const std::string a = dir + "/f" + std::to_string(n), b = dir + "/g" + std::to_string(n);
        const std::string size = std::to_string(bytes.size());
        const std::vector<std::pair<std::string, std::pair<Json, std::string>>> steps = {
            {"local_write_file", {{{"path", a}, {"content", b64}}, "ok: null"}},
            {"local_read_file", {{{"path", a}}, "ok: \"" + b64 + "\""}},
            {"local_list_dir", {{{"path", dir}}, "ok: [{\"name\":\"f" + std::to_string(n) +
                                                     "\",\"is_dir\":false,\"size\":" + size + "}]"}},
            {"local_rename_file", {{{"oldPath", a}, {"newPath", b}}, "ok: null"}},
            {"local_read_file", {{{"path", a}}, "error: No such file or directory (os error 2)"}},
            {"local_delete_file", {{{"path", b}}, "ok: null"}},
            {"local_list_dir", {{{"path", dir}}, "ok: []"}},
        };
        for (const auto& [command, step] : steps) {
            const std::string got = bench->call(command, step.first);
            if (got != step.second) faults.add(command + " answered " + got.substr(0, 200));
        }
        ++local_rounds;
    }

    for (auto& t : shells) t.join();
    for (const auto& id : shell_ids) {
        const std::string closed = bench->call("close_ssh", {{"sessionId", id}});
        if (closed != "ok: null") faults.add(id + ": close_ssh answered " + closed);
    }
    if (!listings.wait_all(seconds(120))) faults.add("listings still unanswered two minutes after the end");
    const double took = duration<double>(steady_clock::now() - t0).count();
    struct Latency {
        double p50, p99, max;
    } latency{};
    {
        const auto lat = listings.take_latencies_ms();
        latency = {percentile(lat, 0.5), percentile(lat, 0.99), percentile(lat, 1.0)};
    }

    // The streams end only by failing: the server goes, and the waits are cut short.
    const auto samples = bench->events.samples();
    const auto measured = bench->events.measured();
    const int degraded_figures = bench->events.degraded();
    const int starved_cycles = bench->events.starved_cycles();
    server.stop();
    pacer.release();
    const bool idle = runtime::wait_idle(120000);
    if (!idle) faults.add(std::to_string(runtime::live_tasks()) + " tasks still live two minutes after the end");
    sampling = false;
    sampler.join();
    bench.reset();  // its pool goes with it, and closes the connections it kept
    const ProcessFigures after = trimmed_figures();
    const std::size_t heap_after = heap_in_use_kib();

    long sample_count = 0;
    long measured_count = 0;
    for (int i = 0; i < kStreams; ++i) {
        const std::string node = "load-" + std::to_string(i);
        const int got = samples.count(node) ? samples.at(node) : 0;
        sample_count += got;
        measured_count += measured.count(node) ? measured.at(node) : 0;
        if (got == 0) faults.add("stream " + node + " sent no sample");
    }
    // As with the logins: a stream that loses its probes under load loses most of them.
    if (measured_count * 2 < sample_count) faults.add("most statistics cycles outlasted the inactivity rule");
    // The password is right, so the server never refuses one. How many logins outlast the rule
    // depends on how starved the machine is (printed); a client that loses its logins under
    // load loses most of them.
    const std::string log = s.log();
    if (log.find("Failed password") != std::string::npos) faults.add("the server refused a login");
    if (log.find("drop connection") != std::string::npos) faults.add("the server dropped a connection past its MaxStartups");
    if (listings.slow_logins() * 2 > listings.done()) faults.add("most logins outlasted the inactivity rule");
    // The baseline holds the command table's two lanes, the immediate one and the files one
    // (started by the warm-up's close_ssh and its local command), which go with the table above.
    constexpr std::size_t kLaneThreads = 2;
    if (after.threads + kLaneThreads != before.threads) faults.add("threads not back where they started");
    if (after.fds != before.fds) faults.add("descriptors not back where they started");
    // Every allocation of the run has been freed, up to the odd buffer a library keeps.
    if (heap_after > heap_before + 1024) faults.add("allocated memory not back where it started");
    // Around that the allocator keeps pages of the arenas the many threads used; a leak grows
    // past this.
    if (after.rss_kib > before.rss_kib + 16 * 1024) faults.add("resident memory not back where it started");

    std::printf("load for %.1f s: %d listings in flight, %d shells, %d statistics streams, local file commands\n",
                took, kListings, kShells, kStreams);
    std::printf("  sftp_list_dir: %ld answered (%.1f/s), latency p50 %.0f ms, p99 %.0f ms, max %.0f ms\n",
                listings.done(), static_cast<double>(listings.done()) / took, latency.p50, latency.p99, latency.max);
    std::printf("  of them %ld answered \"Authentication failed\": logins the server took over 5 s to answer\n",
                listings.slow_logins());
    std::printf("  shells: %ld input/answer round trips\n", shell_round_trips.load());
    std::printf("  statistics: %ld samples from %d streams (%d figures fell back or came empty)\n", sample_count,
                kStreams, degraded_figures);
    std::printf("  of them %d from cycles whose first probe the server left silent for 5 s\n", starved_cycles);
    std::printf("  local file commands: %ld rounds of 7 (%ld commands)\n", local_rounds, local_rounds * 7);
    std::printf("peak:   %s\n", test::to_text(peak).c_str());
    std::printf("after:  %s, %zu KiB allocated\n", test::to_text(after).c_str(), heap_after);
    std::printf("wrong or missing answers and leftovers: %d\n", faults.count());
    faults.print();
    return faults.count() == 0 ? 0 : 1;
}
