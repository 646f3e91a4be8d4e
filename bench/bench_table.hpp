#pragma once
// One row of the benchmark table: a figure of tessel's, the reference measured in the same run
// (OpenSSH's own client, or a plain system tool), their ratio and the target. Rows are kept as
// JSON lines so that the program's figures (measured by program_bench.mjs) and the native ones
// end up in one table.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tessel::bench {

// How a row is judged: its ratio (tessel / reference) or its own value, against a bound.
struct Bound {
    enum class Of { Ratio, Value } of = Of::Ratio;
    bool at_least = true;  // ">=" when true, "<=" otherwise
    double value = 0;

    bool holds(double ratio, double tessel) const;
    std::string text() const;  // ">= 1.30x", "<= 250 MB"
};

struct Row {
    std::string figure;
    std::string unit;                 // of tessel and reference: "MB/s", "ms", "MB", "s"
    double tessel = 0;
    std::optional<double> reference;  // absent where there is nothing to compare with
    std::string reference_name;       // "OpenSSH sftp", "ls -f", ...
    std::optional<Bound> target;      // what the figure should reach
    std::optional<Bound> limit;       // the regression line of the short form; the run fails below it
    std::string note;

    std::optional<double> ratio() const;
};

Json row_to_json(const Row& row);
Row row_from_json(const Json& json);

// Appends rows to a JSON-lines file.
void append_rows(const std::filesystem::path& file, const std::vector<Row>& rows);
std::vector<Row> read_rows(const std::filesystem::path& file);

// Prints the table; answers false when a row is under its limit.
bool print_table(const std::vector<Row>& rows);

double median(std::vector<double> values);

// Takes each measurement once unrecorded (the first connection records the host key, caches
// warm up), then `runs` rounds of all of them in turn, so that every side sees the same load;
// answers the median of each, in the measurements' unit.
std::vector<double> alternating_medians(int runs, const std::vector<std::function<double()>>& measures);

}  // namespace tessel::bench
