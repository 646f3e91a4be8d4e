#pragma once
// The shell's own plugin commands that the pages use: native message, confirmation and file
// dialogs, opening links with the system's handler, the user's directories.

#include <gtk/gtk.h>

#include "bridge/command.hpp"
#include "bridge/reply.hpp"
#include "shell/app_context.hpp"

namespace tessel::shell {

class MainWindow;

// The window the plugin commands act on: set once it is made, before its first page loads.
struct PluginHost {
    MainWindow* window = nullptr;
};

// Adds the plugin commands ("plugin:<plugin>|<cmd>") the pages use to table, each run on the
// window's thread; host must outlive the table. Their grants are checked before dispatch.
void register_plugin_commands(bridge::CommandTable& table, const PluginHost& host);

void dialog_message(GtkWindow* parent, const Json& args, bridge::ReplyPtr reply);
void dialog_confirm(GtkWindow* parent, const Json& args, bridge::ReplyPtr reply);
void dialog_open(GtkWindow* parent, const Json& args, bridge::ReplyPtr reply);
void opener_open_url(const Json& args, bridge::ReplyPtr reply);
Result<Json> path_resolve_directory(const Json& args);

}  // namespace tessel::shell
