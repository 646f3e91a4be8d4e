// The benchmark suite's native half: tessel's commands side by side with OpenSSH's own clients
// and plain system tools, on one private test sshd, printed as one table. program_bench.mjs
// measures the figures that need the real program and adds its rows to the same file; with
// --report the table of a whole run is printed. See README.md.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "bench_table.hpp"
#include "figures.hpp"
#include "support/test_sshd.hpp"

namespace {

using namespace tessel;
using namespace tessel::bench;

// Parsed command line: the figure settings, the chosen groups and the output choices; a
// default-constructed Cli also serves as the list of valid group names.
struct Cli {
    Options options;
    // All four groups run unless --only names a subset.
    std::set<std::string> groups = {"transfer", "command", "listing", "keystroke"};
    std::optional<std::string> rows_file;
    std::optional<std::string> report_file;
    // With --no-table the rows are only measured and perhaps appended, and the exit code ignores
    // the limits.
    bool table = true;
};

void usage() {
    std::fprintf(stderr,
                 "usage: tessel_bench [--short] [--only transfer,command,listing,keystroke] [--rows FILE]\n"
                 "                    [--size-mib N] [--rtt-ms A,B] [--repeat N] [--runs N]\n"
                 "                    [--remote-entries N] [--local-entries N]\n"
                 "                    [--no-limits] [--no-table]\n"
                 "       tessel_bench --report FILE\n"
                 "  --short      small sizes and the regression limits (the CI form)\n"
                 "  --no-limits  measure only (sanitizer builds, where only tessel's side is slowed)\n"
                 "  --rows       also append the rows to FILE (JSON lines)\n"
                 "  --report     print the table of FILE; fails when a row is below its limit\n");
}

// Comma-separated integers, e.g. "0,50" gives {0, 50}; a non-number throws from stoi, which main
// turns into usage.
std::vector<int> int_list(const std::string& text) {
    std::vector<int> out;
    std::stringstream ss(text);
    for (std::string part; std::getline(ss, part, ',');) out.push_back(std::stoi(part));
    return out;
}

std::optional<Cli> parse(int argc, char** argv) {
    Cli c;
    Options& o = c.options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A flag at the end without its value throws here, and main answers with usage and exit 2,
        // as for an unknown flag.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        // Sets every size and count at once; flags after it still override single values.
        if (a == "--short") {
            o.size_mib = 8;
            o.rtts_ms = {50};
            o.transfer_repeat = 1;
            o.command_runs = 5;
            o.remote_entries = 1'000;
            o.local_entries = 10'000;
            o.listing_runs = 3;
            o.limits = true;
        } else if (a == "--only") {
            c.groups.clear();
            std::stringstream ss(value());
            for (std::string g; std::getline(ss, g, ',');) c.groups.insert(g);
        } else if (a == "--no-limits") {
            o.limits = false;
        } else if (a == "--no-table") {
            c.table = false;
        } else if (a == "--rows") {
            c.rows_file = value();
        } else if (a == "--report") {
            c.report_file = value();
        } else if (a == "--size-mib") {
            o.size_mib = std::stoull(value());
        } else if (a == "--rtt-ms") {
            o.rtts_ms = int_list(value());
        } else if (a == "--repeat") {
            o.transfer_repeat = std::max(1, std::stoi(value()));
        } else if (a == "--runs") {
            // One value sets both run counts, clamped to at least 1.
            o.command_runs = o.listing_runs = std::max(1, std::stoi(value()));
        } else if (a == "--remote-entries") {
            o.remote_entries = std::stoi(value());
        } else if (a == "--local-entries") {
            o.local_entries = std::stoi(value());
        } else {
            return std::nullopt;
        }
    }
    // Rejects any group name outside the default set, e.g. "--only listing,disk".
    for (const auto& g : c.groups)
        if (!Cli().groups.count(g)) return std::nullopt;
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Cli> cli;
    try {
        cli = parse(argc, argv);
    } catch (const std::exception&) {
        cli.reset();
    }
    if (!cli) {
        usage();
        return 2;
    }
    try {
        // --report only reads rows from the file, so it returns before any server or temporary
        // folder is set up.
        if (cli->report_file) return print_table(read_rows(*cli->report_file)) ? 0 : 1;

        test::ScopedDataHome data_home;  // a private known_hosts for tessel
        // The suite's own server when one is named (so the program's figures share it),
        // otherwise one started for this run.
        std::unique_ptr<test::ExtraSshd> own;
        test::SshdInfo s;
        // A variable that is set but empty counts as unset.
        if (const char* env = std::getenv("TESSEL_SSHD_ENV"); env && *env) {
            s = test::load_sshd_env(env);
        } else {
            own = std::make_unique<test::ExtraSshd>();
            s = own->info();
        }
        test::ScopedTempDir work("tessel-bench");
        Server server{s.host, s.port, s.user, s.password};
        TesselClient tessel;
        OpenSshClient openssh(work.path(), server);
        Bench bench{server, s.scratch, work.path(), tessel, openssh};

        std::fprintf(stderr, "tessel_bench: sshd %s:%u\n", s.host.c_str(), s.port);
        std::vector<Row> rows;
        // Runs a group only if it was chosen and appends its rows; groups always run in this fixed
        // order, whatever order --only lists them in.
        auto run = [&](const char* group, auto fn) {
            if (!cli->groups.count(group)) return;
            std::fprintf(stderr, "tessel_bench: %s figures...\n", group);
            auto got = fn(bench, cli->options);
            rows.insert(rows.end(), got.begin(), got.end());
        };
        run("command", command_figures);
        run("listing", listing_figures);
        run("keystroke", keystroke_figures);
        run("transfer", transfer_figures);

        // Rows are appended before the table, so the file gets them even when a limit then fails
        // the run.
        if (cli->rows_file) append_rows(*cli->rows_file, rows);
        if (!cli->table) return 0;
        // A false from print_table, meaning a row fell below its limit, becomes exit 1.
        return print_table(rows) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessel_bench: %s\n", e.what());
        return 1;
    }
}
