/*
 * Turns one statistics sample into the JSON object the dashboard reads. It also trims Unicode
 * white space from probe output by decoding whole UTF-8 sequences at both ends of the text,
 * stopping at the first non-space or malformed sequence.
 */
#include "monitor/stats_payload.hpp"

namespace tessel::monitor {
namespace {

bool is_white_space(char32_t c) {
    // The code points of Unicode's White_Space property.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the UTF-8 sequence that starts with this byte (1 for anything unexpected).
std::size_t sequence_length(unsigned char lead) {
    // A stray continuation byte (0x80 to 0xBF) counts as one byte and decodes as itself, which is
    // never white space.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

char32_t decode_at(std::string_view s, std::size_t pos, std::size_t len) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    switch (len) {
        // "\xC2\xA0" decodes to (0x02 << 6) | 0x20 = 0xA0, the no-break space.
        case 2: return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        case 4:
            return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
                   (b(3) & 0x3F);
        default: return b(0);
    }
}

}  // namespace

Json stats_payload_json(const StatsPayload& p) {
    // Json keeps insertion order, so the page reads the keys in the order written here.
    Json out = Json::object();
    out["node_id"] = p.node_id;
    out["cpu"] = p.cpu;
    out["ram"] = p.ram;
    out["disk"] = p.disk;
    out["uptime"] = p.uptime;
    out["os"] = p.os;
    // The two optional keys appear only when set, so an unmeasured latency is absent rather than
    // an empty string.
    if (!p.latency_ms.empty()) out["latency_ms"] = p.latency_ms;
    if (p.refused) out["refused"] = *p.refused;
    return out;
}

std::string trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t len = sequence_length(static_cast<unsigned char>(text[begin]));
        // A sequence cut off by the end of the text stops the trim instead of reading past it.
        if (begin + len > text.size() || !is_white_space(decode_at(text, begin, len))) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const std::size_t len = end - start;
        // When the lead's own length disagrees with the bytes found, trimming stops rather than
        // decoding a broken sequence.
        if (sequence_length(static_cast<unsigned char>(text[start])) != len ||
            !is_white_space(decode_at(text, start, len)))
            break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

}  // namespace tessel::monitor
