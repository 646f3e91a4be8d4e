// run_ssh_command of `echo hi` against `ssh host echo hi`: cold (the command opens and logs in
// its connection) and warm (on the connection kept from the run before). Runs alternate between
// the clients so all see the same load.

#include "figures.hpp"
#include "ssh/connection_pool.hpp"

namespace tessel::bench {

std::vector<Row> command_figures(Bench& b, const Options& o) {
    auto ours = [&] {
        auto t = must(b.tessel.run("run_ssh_command", b.server.args({{"command", "echo hi"}})), "run_ssh_command");
        if (t.answer != Json("hi\n")) throw std::runtime_error("run_ssh_command answered " + dump_json(t.answer));
        return t.seconds;
    };
    auto ours_cold = [&] {
        b.tessel.pool().close_idle();
        return ours();
    };
    auto theirs = [&] {
        auto t = must(b.openssh.ssh({"echo", "hi"}), "ssh echo hi");
        if (t.answer != Json("hi\n")) throw std::runtime_error("ssh printed " + dump_json(t.answer));
        return t.seconds;
    };
    const auto medians = alternating_medians(o.command_runs, {ours_cold, ours, theirs});
    Row r;
    r.figure = "run_ssh_command `echo hi`, cold";
    r.unit = "ms";
    r.tessel = medians[0] * 1000;
    r.reference = medians[2] * 1000;
    r.reference_name = "ssh host echo hi";
    r.target = Bound{Bound::Of::Ratio, false, 0.8};
    if (o.limits) r.limit = Bound{Bound::Of::Ratio, false, 1.5};
    r.note = "median of " + std::to_string(o.command_runs) + ", alternating; connect, log in, run, answer";
    Row warm = r;
    warm.figure = "run_ssh_command `echo hi`, warm";
    warm.tessel = medians[1] * 1000;
    warm.target = Bound{Bound::Of::Ratio, false, 0.1};
    // A lost kept connection (a login per call) shows as 0.5-0.9x.
    if (o.limits) warm.limit = Bound{Bound::Of::Ratio, false, 0.4};
    warm.note = "median of " + std::to_string(o.command_runs) + ", alternating; a channel on the connection kept from the run before";
    return {r, warm};
}

}  // namespace tessel::bench
