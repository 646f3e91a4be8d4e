#pragma once
// The main window's permissions for the shell's own plugin commands ("plugin:<plugin>|<cmd>").
// The program's own commands need no grant; a plugin command outside this list is refused
// before it runs.

#include <string>
#include <string_view>

namespace tessel::shell {

bool is_plugin_command(std::string_view name);
bool is_granted(std::string_view plugin_command);
std::string not_allowed_by_acl(std::string_view name);

// The link opener's URL scope: mailto:*, tel:*, http://*, https://*.
bool url_in_opener_scope(std::string_view url);

}  // namespace tessel::shell
