#pragma once
// The shell's own plugin commands that the pages use: native message, confirmation and file
// dialogs, opening links with the system's handler, the user's directories, and the vault that
// keeps the saved passwords' key private to the user.

#include <gtk/gtk.h>

#include "bridge/command.hpp"
#include "bridge/reply.hpp"
#include "shell/app_context.hpp"
#include "shell/sealing_secret.hpp"

namespace tessel::shell {

class MainWindow;

// The window the plugin commands act on: set once it is made, before its first page loads.
struct PluginHost {
    MainWindow* window = nullptr;
    SealingSecret secret;
};

// Adds the plugin commands ("plugin:<plugin>|<cmd>") the pages use to table, each run on the
// window's thread; host must outlive the table. Their grants are checked before dispatch.
void register_plugin_commands(bridge::CommandTable& table, PluginHost& host);

void dialog_message(GtkWindow* parent, const Json& args, bridge::ReplyPtr reply);
void dialog_confirm(GtkWindow* parent, const Json& args, bridge::ReplyPtr reply);
void dialog_open(GtkWindow* parent, const Json& args, bridge::ReplyPtr reply);
void opener_open_url(const Json& args, bridge::ReplyPtr reply);
// Wipes the web view profile's storage files under profile_dir of what a write replaced: args
// hold the storage key and the value written (see storage_scrub.hpp).
void vault_scrub(const std::string& profile_dir, const Json& args, bridge::ReplyPtr reply);
Result<Json> path_resolve_directory(const Json& args);

}  // namespace tessel::shell
