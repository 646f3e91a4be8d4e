/*
 * Turns a Range header value into the whole file, one inclusive byte span clamped to the file's
 * size, or a span the file cannot hold; anything unparsed falls back to whole.
 */
#include "shell/media_range.hpp"

#include <charconv>
#include <optional>

namespace tessel::shell {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Only a full run of decimal digits counts: a sign, trailing text or overflow gives nullopt.
std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

MediaRange media_range(std::string_view header, std::uint64_t size) {
    const MediaRange whole;
    header = trim(header);
    constexpr std::string_view kUnit = "bytes=";
    if (header.substr(0, kUnit.size()) != kUnit) return whole;
    const std::string_view bounds = trim(header.substr(kUnit.size()));
    if (bounds.find(',') != std::string_view::npos) return whole;
    const auto dash = bounds.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view from = trim(bounds.substr(0, dash));
    const std::string_view to = trim(bounds.substr(dash + 1));
    MediaRange part{MediaRange::Kind::Part, 0, 0};
    const MediaRange none{MediaRange::Kind::Unsatisfiable, 0, 0};
    // Suffix form: "bytes=-500" on 1000 bytes gives 500..999; "-2000" gives 0..999.
    if (from.empty()) {
        // The last n bytes.
        const auto n = number(to);
        if (!n) return whole;
        if (*n == 0 || size == 0) return none;
        part.first = *n >= size ? 0 : size - *n;
        part.last = size - 1;
        return part;
    }
    const auto first = number(from);
    if (!first) return whole;
    // The end is clamped: "bytes=100-5000" on 1000 bytes gives 100..999, and an open end ("100-")
    // gives 100..999 too.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!to.empty()) {
        const auto l = number(to);
        if (!l || *l < *first) return whole;
        if (*l < last) last = *l;
    }
    // A start at or past the end, such as "bytes=1000-" on 1000 bytes or any start on an empty
    // file, is unsatisfiable.
    if (*first >= size) return none;
    part.first = *first;
    part.last = last;
    return part;
}

}  // namespace tessel::shell
