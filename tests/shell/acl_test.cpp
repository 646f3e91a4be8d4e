/*
 * Checks the shell's command grant list and its opener URL scope against tables, each row pairing
 * an input with whether it must pass, and pins the refusal text given for a command that is not
 * granted.
 */
#include <gtest/gtest.h>

#include "shell/acl.hpp"

using namespace tessel::shell;

TEST(acl_test, only_granted_plugin_commands_pass) {
    // Matching is by the exact name: the last row differs from a granted name only by a trailing
    // space and is refused, and a plugin can have one command granted and another not, as dialog
    // open and save.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"plugin:event|listen", true},     {"plugin:event|unlisten", true},
        {"plugin:dialog|open", true},      {"plugin:dialog|message", true},
        {"plugin:dialog|confirm", true},   {"plugin:opener|open_url", true},
        {"plugin:path|resolve_directory", true}, {"plugin:vault|secret", true},
        {"plugin:vault|scrub", true},      {"plugin:vault|key", false},
        {"plugin:dialog|save", false},     {"plugin:dialog|ask", false},
        {"plugin:fs|read_file", false},    {"plugin:shell|execute", false},
        {"plugin:opener|open_path", false}, {"plugin:window|close", false},
        {"plugin:window|set_title", false}, {"plugin:event|listen ", false},
    };
    for (const auto& [name, granted] : cases) EXPECT_EQ(is_granted(name), granted) << name;
    EXPECT_EQ(not_allowed_by_acl("plugin:dialog|save"), "Command plugin:dialog|save not allowed by ACL");
}

TEST(acl_test, the_opener_scope_takes_web_mail_and_phone_addresses_only) {
    // A scheme that only starts like a granted one, as httpx, is refused, so a prefix of a granted
    // scheme is not enough.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://example.com/x", true}, {"http://example.com", true}, {"mailto:a@b.c", true},
        {"tel:+34600000000", true},      {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"tessel://localhost/", false},  {"ftp://x", false},             {"httpx://x", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(url_in_opener_scope(url), ok) << url;
}
