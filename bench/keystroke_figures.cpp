// A keystroke in a local terminal (write_local_pty) sent right after three local_read_file of a
// 50 MB file, as a large desktop drop or three opened files send them: its answer, beside the
// same keystroke with no file work. Through the program's own command table and dispatcher.

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>

#include "app/commands.hpp"
#include "bridge/dispatcher.hpp"
#include "figures.hpp"

namespace tessel::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Decimal megabytes: 50,000,000 bytes.
constexpr std::size_t kFileBytes = 50'000'000;
constexpr int kReads = 3;
// One local terminal session is used for every round.
const char kSession[] = "bench-keystroke";

class NoEvents : public bridge::EventSink {
public:
    Status emit(std::string_view, const Json&) override { return {}; }
};

// The answers of one round, in the order they came, each with its time from the round's start.
class Round {
public:
    struct Answer {
        std::string command;
        double seconds;
        bool ok;
        Json value;
    };

    // Each reply records its command and the time since the Round was created, in the order the
    // answers arrive.
    bridge::ReplyPtr reply(std::string command) {
        return std::make_shared<bridge::Reply>([this, command = std::move(command)](bool ok, Json value) {
            const double took = std::chrono::duration<double>(Clock::now() - start_).count();
            std::lock_guard lock(mutex_);
            answers_.push_back({command, took, ok, std::move(value)});
            changed_.notify_all();
        });
    }

    // Waits up to five minutes for exactly count answers, so count must equal the number of
    // commands sent on this round.
    std::vector<Answer> wait(std::size_t count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::minutes(5), [&] { return answers_.size() == count; }))
            throw std::runtime_error("a command of the keystroke round was not answered");
        return answers_;
    }

private:
    const Clock::time_point start_ = Clock::now();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Answer> answers_;
};

}  // namespace

std::vector<Row> keystroke_figures(Bench& b, const Options& o) {
    const auto file = b.work / "fifty-megabytes";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
        // Written in 1 MiB blocks: 47 full ones and a last one of 716,928 bytes.
        for (std::size_t left = kFileBytes; left > 0;) {
            const std::size_t n = std::min(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        if (!out) throw std::runtime_error("cannot write " + file.string());
    }
    // The length of the base64 text a read must answer: (50,000,000 + 2) / 3 * 4 = 66,666,668
    // characters, padding included.
    const std::size_t base64_length = (kFileBytes + 2) / 3 * 4;

    AppState state;
    NoEvents events;
    const bridge::CommandTable table = make_command_table(state);
    // A false answer from dispatch_invoke is taken to mean the command is unknown.
    auto send = [&](Round& round, const std::string& command, Json args) {
        if (!bridge::dispatch_invoke(table, bridge::Invocation{command, std::move(args), false, round.reply(command)},
                                     bridge::CommandContext{events}))
            throw std::runtime_error(command + " is not a command");
    };
    {
        // The terminal is started once before any timing and closed after all of it.
        Round start;
        send(start, "start_local_pty", {{"sessionId", kSession}});
        const auto answers = start.wait(1);
        if (!answers[0].ok) throw std::runtime_error("start_local_pty: " + dump_json(answers[0].value));
    }
    // Each keystroke is a single space, and write_local_pty must answer null.
    const Json keystroke{{"sessionId", kSession}, {"data", " "}};
    auto check_keystroke = [](const Round::Answer& a) {
        if (!a.ok || !a.value.is_null()) throw std::runtime_error("write_local_pty answered " + dump_json(a.value));
    };

    int answered_first = 0;
    int rounds = 0;
    auto beside_reads = [&] {
        Round round;
        // The three reads are dispatched before the keystroke, so the keystroke's time shows
        // whether it waits behind them.
        for (int i = 0; i < kReads; ++i) send(round, "local_read_file", {{"path", file.string()}});
        send(round, "write_local_pty", keystroke);
        const auto answers = round.wait(kReads + 1);
        std::optional<double> keystroke_seconds;
        for (const auto& a : answers) {
            if (a.command == "write_local_pty") {
                check_keystroke(a);
                keystroke_seconds = a.seconds;
            } else if (!a.ok || !a.value.is_string() || a.value.get_ref<const std::string&>().size() != base64_length) {
                throw std::runtime_error("local_read_file answered " + dump_json(a.value).substr(0, 200));
            }
        }
        ++rounds;
        // rounds includes the unrecorded first call of alternating_medians, so 5 runs report 6
        // rounds.
        answered_first += answers[0].command == "write_local_pty";
        return *keystroke_seconds;
    };
    auto alone = [&] {
        Round round;
        send(round, "write_local_pty", keystroke);
        const auto answers = round.wait(1);
        check_keystroke(answers[0]);
        return answers[0].seconds;
    };
    // Borrows the listing run count, but never fewer than 3 runs.
    const int runs = std::max(3, o.listing_runs);
    const auto medians = alternating_medians(runs, {beside_reads, alone});
    {
        Round close;
        send(close, "close_local_pty", {{"sessionId", kSession}});
        close.wait(1);
    }
    std::error_code ignored;
    // A failed removal is ignored.
    std::filesystem::remove(file, ignored);

    Row r;
    r.figure = "keystroke beside 3 reads of 50 MB";
    r.unit = "ms";
    r.tessel = medians[0] * 1000;
    r.reference = medians[1] * 1000;
    r.reference_name = "the keystroke alone";
    // Judged on the keystroke's own milliseconds, not on its ratio to the keystroke alone.
    r.target = Bound{Bound::Of::Value, false, 50};
    // Keystrokes queued behind the reads wait for all three: hundreds of milliseconds.
    if (o.limits) r.limit = Bound{Bound::Of::Value, false, 250};
    r.note = "write_local_pty sent after 3 local_read_file of a 50 MB file; answered first in " +
             std::to_string(answered_first) + " of " + std::to_string(rounds) + " rounds; median of " +
             std::to_string(runs) + ", alternating";
    return {r};
}

}  // namespace tessel::bench
