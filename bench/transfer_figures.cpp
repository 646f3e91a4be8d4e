// local_to_sftp / sftp_to_local against OpenSSH's sftp put / get of the same file, on loopback
// and through the delaying proxy. Each figure is the whole command: connect, log in, copy, close.

#include <cstring>
#include <fstream>
#include <memory>
#include <random>

#include "figures.hpp"
#include "ssh/connection_pool.hpp"
#include "support/tcp_relay.hpp"

namespace tessel::bench {
namespace {

namespace fs = std::filesystem;

// The same fixed-seed bytes on every call, written 1 MiB at a time, so the data cannot be
// compressed on the way.
void write_random_file(const fs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 rng(20261216);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t done = 0; done < size;) {
        for (auto& w : block) w = rng();
        const std::uint64_t n = std::min<std::uint64_t>(size - done, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
}

// Sizes first, so a truncated copy fails without reading; then 1 MiB chunks until both streams
// end.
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

// Throws with the step's name, so a wrong copy stops the figures instead of being timed.
void verify(const fs::path& a, const fs::path& b, const std::string& what) {
    if (!same_contents(a, b)) throw std::runtime_error(what + ": the copy differs from the source");
}

}  // namespace

// For each round trip, times tessel's and OpenSSH's upload and download of one random file
// transfer_repeat times and gives two rows of median MB/s; rtt 0 connects straight to the server,
// above 0 through a relay adding that delay.
std::vector<Row> transfer_figures(Bench& b, const Options& o) {
    // E.g. --short's 8 MiB is 8388608 bytes, reported as 8.39 MB in the rates below.
    const std::uint64_t size = o.size_mib * 1024 * 1024;
    const fs::path source = b.work / "source";
    write_random_file(source, size);
    const double mb = static_cast<double>(size) / 1e6;

    std::vector<Row> rows;
    for (int rtt : o.rtts_ms) {
        std::unique_ptr<test::TcpRelay> proxy;
        std::uint16_t port = b.server.port;
        if (rtt > 0) {
            proxy = std::make_unique<test::TcpRelay>(b.server.port, std::chrono::milliseconds(rtt));
            port = proxy->port();
        }
        // A copy of the server with only the port swapped, so tessel's arguments and OpenSSH's
        // port both go through the relay.
        Server via = b.server;
        via.port = port;
        std::vector<double> up_ours, up_ossh, down_ours, down_ossh;
        for (int i = 0; i < o.transfer_repeat; ++i) {
            const fs::path ours_up = b.remote_scratch + "/tessel-up", ossh_up = b.remote_scratch + "/openssh-up";
            const fs::path ours_down = b.work / "tessel-down", ossh_down = b.work / "openssh-down";
            // Like for like with sftp's own login: every copy starts without a kept connection.
            b.tessel.pool().close_idle();
            up_ours.push_back(must(b.tessel.run("local_to_sftp", via.args({{"localPath", source.string()},
                                                                            {"remotePath", ours_up.string()}})),
                                   "tessel upload")
                                  .seconds);
            verify(source, ours_up, "tessel upload");
            up_ossh.push_back(
                must(b.openssh.sftp({"put " + openssh_word(source.string()) + " " + openssh_word(ossh_up.string())}, port), "OpenSSH upload")
                    .seconds);
            verify(source, ossh_up, "OpenSSH upload");
            // Again before the download, since the upload may have left its connection in the
            // pool.
            b.tessel.pool().close_idle();
            down_ours.push_back(must(b.tessel.run("sftp_to_local", via.args({{"remotePath", ours_up.string()},
                                                                              {"localPath", ours_down.string()}})),
                                     "tessel download")
                                    .seconds);
            verify(source, ours_down, "tessel download");
            down_ossh.push_back(
                must(b.openssh.sftp({"get " + openssh_word(ossh_up.string()) + " " + openssh_word(ossh_down.string())}, port), "OpenSSH download")
                    .seconds);
            verify(source, ossh_down, "OpenSSH download");
            // Clears all four copies so the next run writes new files.
            for (const auto& p : {ours_up, ossh_up, ours_down, ossh_down}) fs::remove(p);
        }
        const std::string where = rtt > 0 ? std::to_string(rtt) + " ms round trip" : "loopback";
        const std::string what = std::to_string(o.size_mib) + " MiB, " + where;
        // Each rate is the size over that side's median time, so with three runs one slow run does
        // not move the figure.
        auto row = [&](const char* command, const std::vector<double>& ours, const std::vector<double>& ossh,
                       double target) {
            Row r;
            r.figure = std::string(command) + " " + what;
            r.unit = "MB/s";
            r.tessel = mb / median(ours);
            r.reference = mb / median(ossh);
            r.reference_name = "OpenSSH sftp";
            r.target = Bound{Bound::Of::Ratio, true, target};
            // On loopback both clients are bound by CPU and move with the machine's load; with a
            // round trip both are bound by latency, and a lost pipeline shows as 0.2-0.4x.
            if (o.limits && rtt > 0) r.limit = Bound{Bound::Of::Ratio, true, 0.5};
            r.note = "median of " + std::to_string(ours.size()) + "; whole command: connect, log in, copy, close";
            rows.push_back(r);
        };
        // Target ratios: upload 1.5 with a round trip and 1.3 on loopback, download 0.8 and 1.0.
        row("local_to_sftp", up_ours, up_ossh, rtt > 0 ? 1.5 : 1.3);
        row("sftp_to_local", down_ours, down_ossh, rtt > 0 ? 0.8 : 1.0);
    }
    // The source is removed only after every round trip has used it.
    fs::remove(source);
    return rows;
}

}  // namespace tessel::bench
