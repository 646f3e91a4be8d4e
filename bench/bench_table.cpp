/*
 * Turns benchmark rows into one-line JSON and back, appends them to a file and reads them back,
 * and prints them as an aligned table judged against each row's target and limit. Bound::holds is
 * given both the ratio and the row's own value and compares the one it judges with its bound.
 * print_table counts targets as met or missed, but only a broken limit makes it answer false.
 * median and alternating_medians reduce repeated timings to the single figure a row carries.
 */
#include "bench_table.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace tessel::bench {
namespace {

// Chooses the decimals by size so a figure keeps about three significant digits: 1234.5 prints
// "1235", 12.345 prints "12.3" and 1.2345 prints "1.23".
std::string format_number(double v) {
    char buf[32];
    if (v >= 100)
        std::snprintf(buf, sizeof buf, "%.0f", v);
    else if (v >= 10)
        std::snprintf(buf, sizeof buf, "%.1f", v);
    else
        std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

Json bound_to_json(const Bound& b) {
    return Json{{"of", b.of == Bound::Of::Ratio ? "ratio" : "value"}, {"op", b.at_least ? ">=" : "<="},
                {"value", b.value}};
}

// Any "of" other than "ratio" reads as Value, and any "op" other than ">=" reads as "<="; a
// missing key throws from at().
Bound bound_from_json(const Json& j) {
    Bound b;
    b.of = j.at("of").get<std::string>() == "ratio" ? Bound::Of::Ratio : Bound::Of::Value;
    b.at_least = j.at("op").get<std::string>() == ">=";
    b.value = j.at("value").get<double>();
    return b;
}

}  // namespace

// Callers pass both numbers and need not know which one the bound judges: a ratio bound "<= 0.8"
// holds for a ratio of 0.75 whatever tessel is.
bool Bound::holds(double ratio, double tessel) const {
    const double v = of == Of::Ratio ? ratio : tessel;
    return at_least ? v >= value : v <= value;
}

// A ratio bound at least 1.3 gives ">= 1.30x"; a value bound gets no unit here, so "<=" 250 gives
// "<= 250".
std::string Bound::text() const {
    std::string s = at_least ? ">= " : "<= ";
    s += format_number(value);
    if (of == Of::Ratio) s += "x";
    return s;
}

std::optional<double> Row::ratio() const {
    // There is no ratio without a positive reference, so a zero reference is never divided by;
    // tessel 12 over reference 15 gives 0.8.
    if (!reference || *reference <= 0) return std::nullopt;
    return tessel / *reference;
}

Json row_to_json(const Row& row) {
    Json j{{"figure", row.figure}, {"unit", row.unit}, {"tessel", row.tessel}, {"note", row.note}};
    // reference_name is written only beside a reference, and row_from_json reads it back only in
    // that case.
    if (row.reference) {
        j["reference"] = *row.reference;
        j["reference_name"] = row.reference_name;
    }
    if (row.target) j["target"] = bound_to_json(*row.target);
    if (row.limit) j["limit"] = bound_to_json(*row.limit);
    return j;
}

Row row_from_json(const Json& j) {
    Row row;
    row.figure = j.at("figure").get<std::string>();
    row.unit = j.at("unit").get<std::string>();
    row.tessel = j.at("tessel").get<double>();
    // A reference that is null or not a number is left absent instead of failing the read.
    if (j.contains("reference") && j["reference"].is_number()) {
        row.reference = j["reference"].get<double>();
        row.reference_name = j.value("reference_name", "");
    }
    if (j.contains("target")) row.target = bound_from_json(j["target"]);
    if (j.contains("limit")) row.limit = bound_from_json(j["limit"]);
    row.note = j.value("note", "");
    return row;
}

void append_rows(const std::filesystem::path& file, const std::vector<Row>& rows) {
    // Append mode lets several programs add their rows to one file; each row takes exactly one
    // line, which is what read_rows expects.
    std::ofstream out(file, std::ios::app);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    for (const auto& row : rows) out << dump_json(row_to_json(row)) << "\n";
}

std::vector<Row> read_rows(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::vector<Row> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        // With exceptions turned off, bad text comes back as a discarded value; one such line
        // stops the whole read instead of being skipped.
        const Json j = Json::parse(line, nullptr, false);
        if (j.is_discarded()) throw std::runtime_error(file.string() + ": a line is not JSON: " + line);
        rows.push_back(row_from_json(j));
    }
    return rows;
}

bool print_table(const std::vector<Row>& rows) {
    std::size_t width = 6;
    // The first column is never narrower than its "figure" heading.
    for (const auto& r : rows) width = std::max(width, r.figure.size());
    const int w = static_cast<int>(width);
    std::printf("%-*s %13s %13s %8s %10s  %s\n", w, "figure", "tessel", "reference", "ratio", "target", "result");
    bool all_within = true;
    int missed = 0, judged = 0;
    for (const auto& r : rows) {
        const std::string value = format_number(r.tessel) + " " + r.unit;
        const std::string ref = r.reference ? format_number(*r.reference) + " " + r.unit : "-";
        const auto ratio = r.ratio();
        const std::string ratio_text = ratio ? format_number(*ratio) + "x" : "-";
        std::string verdict;
        if (r.target) {
            // A row with no ratio is judged as ratio 0, so without a reference a "<= 0.8x" target
            // counts as met and a ">=" one as missed.
            const bool met = r.target->holds(ratio.value_or(0), r.tessel);
            verdict = met ? "met" : "MISSED";
            ++judged;
            if (!met) ++missed;
        }
        // The limit is checked whether or not there is a target, and it is the only thing that
        // clears all_within.
        if (r.limit && !r.limit->holds(ratio.value_or(0), r.tessel)) {
            verdict += " (BELOW THE LIMIT " + r.limit->text() + ")";
            all_within = false;
        }
        std::printf("%-*s %13s %13s %8s %10s  %s\n", w, r.figure.c_str(), value.c_str(), ref.c_str(),
                    ratio_text.c_str(), r.target ? r.target->text().c_str() : "", verdict.c_str());
        // The line under the row joins the reference's name and the row's note with "; " and is
        // not printed when both are empty.
        std::string note = r.reference ? "reference: " + r.reference_name : "";
        if (!r.note.empty()) note += (note.empty() ? "" : "; ") + r.note;
        if (!note.empty()) std::printf("%-*s   %s\n", w, "", note.c_str());
    }
    std::printf("%d of %d figures with a target missed it\n", missed, judged);
    std::fflush(stdout);
    return all_within;
}

// Takes the values by copy so sorting leaves the caller's vector alone; an empty list gives 0, and
// an even count averages the middle two: {4,1,3,2} gives 2.5.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<double> alternating_medians(int runs, const std::vector<std::function<double()>>& measures) {
    // The results of this first pass are discarded. With runs 2 and measures a, b the calls go a
    // b, then a b a b recorded; the medians come back in the order of measures.
    for (const auto& m : measures) m();
    std::vector<std::vector<double>> taken(measures.size());
    for (int i = 0; i < runs; ++i)
        for (std::size_t k = 0; k < measures.size(); ++k) taken[k].push_back(measures[k]());
    std::vector<double> medians;
    for (auto& t : taken) medians.push_back(median(std::move(t)));
    return medians;
}

}  // namespace tessel::bench
