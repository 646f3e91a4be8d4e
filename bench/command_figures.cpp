// run_ssh_command of `echo hi` against `ssh host echo hi`: connect, key exchange, password,
// one command, close. Runs alternate between the two clients so both see the same load.

#include "figures.hpp"

namespace tessel::bench {

std::vector<Row> command_figures(Bench& b, const Options& o) {
    auto ours = [&] {
        auto t = must(b.tessel.run("run_ssh_command", b.server.args({{"command", "echo hi"}})), "run_ssh_command");
        if (t.answer != Json("hi\n")) throw std::runtime_error("run_ssh_command answered " + dump_json(t.answer));
        return t.seconds;
    };
    auto theirs = [&] {
        auto t = must(b.openssh.ssh({"echo", "hi"}), "ssh echo hi");
        if (t.answer != Json("hi\n")) throw std::runtime_error("ssh printed " + dump_json(t.answer));
        return t.seconds;
    };
    const auto medians = alternating_medians(o.command_runs, {ours, theirs});
    Row r;
    r.figure = "run_ssh_command `echo hi`";
    r.unit = "ms";
    r.tessel = medians[0] * 1000;
    r.reference = medians[1] * 1000;
    r.reference_name = "ssh host echo hi";
    r.target = Bound{Bound::Of::Ratio, false, 0.8};
    if (o.limits) r.limit = Bound{Bound::Of::Ratio, false, 1.5};
    r.note = "median of " + std::to_string(o.command_runs) + ", alternating";
    return {r};
}

}  // namespace tessel::bench
