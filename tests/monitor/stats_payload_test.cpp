/*
 * Checks the pieces the statistics stream builds each sample from: the fixed table of shell probes
 * with the text each one falls back to, the trimming applied to probe output, and the JSON object
 * sent for a sample. Every test compares against literal expected values, so any change to a
 * probe, a fallback, a JSON key or the key order fails here.
 */
#include <gtest/gtest.h>

#include "monitor/stats_payload.hpp"
#include "monitor/stats_stream.hpp"

namespace {
using namespace tessel;
using namespace tessel::monitor;

TEST(stats_payload_test, probes_are_the_five_fixed_texts_with_their_fallbacks) {
    struct Case {
        std::string command;
        // Expected byte count of the command, a second check on the literal's escaping; for
        // example, "uptime -p" is 9 bytes.
        std::size_t length;
        // The free-based probe expects an empty fallback; the other four expect a non-empty text.
        std::string fallback;
    };
    const Case cases[] = {
        {"free -m | awk 'NR==2{printf \"%.2f\", $3*100/$2 }'", 48, ""},
        {"top -bn1 | grep load | awk '{printf \"%.2f\", $(NF-2)}'", 53, "0.00%"},
        {"df -h / | awk '$NF==\"/\"{printf \"%s\", $5}'", 41, "0%"},
        {"uptime -p", 9, "Desconocido"},
        {"cat /etc/os-release | grep PRETTY_NAME | cut -d'\"' -f2", 54, "Linux"},
    };
    // The sizes are checked first so the indexed loop cannot run past cases, and the table's order
    // must match this list.
    ASSERT_EQ(stats_probes.size(), std::size(cases));
    for (std::size_t i = 0; i < stats_probes.size(); ++i) {
        SCOPED_TRACE(cases[i].command);
        EXPECT_EQ(stats_probes[i].command, cases[i].command);
        EXPECT_EQ(stats_probes[i].command.size(), cases[i].length);
        EXPECT_EQ(stats_probes[i].fallback, cases[i].fallback);
    }
}

TEST(stats_payload_test, trimming_removes_unicode_white_space_at_both_ends_only) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Only runs at either end go; inner spaces, the zero-width space and multibyte letters survive
    // intact, so no UTF-8 sequence is cut.
    const Case cases[] = {
        {"nothing to trim", "12.50", "12.50"},
        {"empty", "", ""},
        {"only white space", " \t\r\n\v\f", ""},
        {"trailing line break", "up 3 hours, 2 minutes\n", "up 3 hours, 2 minutes"},
        {"inner spaces kept", "  Debian GNU/Linux 12 (bookworm)  ", "Debian GNU/Linux 12 (bookworm)"},
        {"no-break space and NEL", "\xC2\xA0" "24%" "\xC2\x85", "24%"},
        {"ideographic space, line and paragraph separators", "\xE3\x80\x80" "x" "\xE2\x80\xA8\xE2\x80\xA9", "x"},
        {"en quad to hair space, narrow no-break, math space", "\xE2\x80\x80\xE2\x80\x8A" "a b" "\xE2\x80\xAF\xE2\x81\x9F",
         "a b"},
        {"ogham space mark", "\xE1\x9A\x80" "z", "z"},
        {"zero-width space is not white space", "\xE2\x80\x8B" "z" "\xE2\x80\x8B", "\xE2\x80\x8B" "z" "\xE2\x80\x8B"},
        {"non-ASCII letters kept", " \xC3\xB1" "and\xC3\xBA ", "\xC3\xB1" "and\xC3\xBA"},
        {"replacement character kept", "\xEF\xBF\xBD ", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_white_space(c.in), c.out);
    }
}

TEST(stats_payload_test, payload_has_the_six_string_keys_in_order_then_a_measured_round_trip) {
    // Aggregate order is node_id, cpu, ram, disk, uptime, os, the same order as the expected keys.
    const StatsPayload payload{"n1", "0.00%", "12.50", "0%", "Desconocido", "Linux"};
    EXPECT_EQ(dump_json(stats_payload_json(payload)),
              R"({"node_id":"n1","cpu":"0.00%","ram":"12.50","disk":"0%","uptime":"Desconocido","os":"Linux"})");
    // A default payload still writes all six keys, each as an empty string.
    const StatsPayload empty{};
    EXPECT_EQ(dump_json(stats_payload_json(empty)),
              R"({"node_id":"","cpu":"","ram":"","disk":"","uptime":"","os":""})");
    // A measured round trip follows the six fixed keys.
    const StatsPayload timed{"n1", "0.00%", "12.50", "0%", "up 1 hour", "Linux", "0.4"};
    // With a seventh value set, latency_ms comes after the six keys; the two payloads above lack
    // it.
    EXPECT_EQ(dump_json(stats_payload_json(timed)),
              R"({"node_id":"n1","cpu":"0.00%","ram":"12.50","disk":"0%","uptime":"up 1 hour","os":"Linux","latency_ms":"0.4"})");
}

}  // namespace
