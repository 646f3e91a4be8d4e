/*
 * Checks is_valid_event_name against a table of names and the verdict each should get: letters and
 * digits of any script plus hyphen, underscore, colon and slash pass, while spaces, dots, control
 * bytes, NUL, non-UTF-8 bytes and other punctuation fail.
 */
#include <gtest/gtest.h>

#include "bridge/events.hpp"

using tessel::bridge::is_valid_event_name;

TEST(events_test, names_hold_only_letters_digits_and_four_marks) {
    // The NUL case passes an explicit length of 12 so that the byte after the NUL stays in the
    // string.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"stats-data", true},
        {"ssh-data-0b7f3c2e-6b1a-4d43-9f5e-1f2a3b4c5d6e", true},
        {"local-pty-data-abc_DEF:1/2", true},
        {"ssh-data-\xC3\xB1" "and" "\xC3\xBA", true},        // letters of another script
        {"ssh-data-\xD9\xA3", true},                    // an Arabic-Indic digit
        {"ssh-data-a b", false},
        {"ssh-data-a.b", false},
        {"ssh-data-a\tb", false},
        {std::string("ssh-data-a\0b", 12), false},
        {"ssh-data-\xFF", false},                       // not UTF-8
        {"ssh-data-\xE2\x80\x94", false},               // an em dash is punctuation
        {"ssh-data-<x>", false},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(is_valid_event_name(name), ok) << name;
}
