#pragma once
// The window's clipboard, for pages whose own clipboard read comes back empty: WebKit hands a
// page only what GTK programs put there, not what xterm or xclip own.

#include "bridge/command.hpp"

namespace tessel::shell {

// Adds read_clipboard_text: answers the clipboard's text ("" when it holds none). It runs on
// the window's thread and answers once the owner of the clipboard has handed the text over,
// without waiting for it there.
void register_clipboard_commands(bridge::CommandTable& table);

}  // namespace tessel::shell
