#pragma once
// The native figures of the suite: transfers, a one-shot command, the two listings, and a
// keystroke beside file work.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_table.hpp"
#include "clients.hpp"

namespace tessel::bench {

struct Options {
    // transfers
    std::uint64_t size_mib = 256;
    std::vector<int> rtts_ms = {0, 50};
    int transfer_repeat = 3;
    // one-shot command
    int command_runs = 20;
    // listings
    int remote_entries = 10'000;
    int local_entries = 100'000;
    int listing_runs = 5;
    // The short form's regression lines; without them the run only measures.
    bool limits = false;
};

struct Bench {
    Server server;
    std::string remote_scratch;  // a folder of the test user's on the server (the same machine)
    std::filesystem::path work;  // local scratch space
    TesselClient& tessel;
    OpenSshClient& openssh;
};

std::vector<Row> transfer_figures(Bench& b, const Options& o);
std::vector<Row> command_figures(Bench& b, const Options& o);
std::vector<Row> listing_figures(Bench& b, const Options& o);
std::vector<Row> keystroke_figures(Bench& b, const Options& o);

// Throws with what failed, so a broken run stops with the reason rather than a number.
template <class T>
T must(Result<T> r, const std::string& what) {
    if (!r.ok()) throw std::runtime_error(what + ": " + r.error());
    return std::move(r).value();
}

}  // namespace tessel::bench
