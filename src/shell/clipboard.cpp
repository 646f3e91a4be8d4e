#include "shell/clipboard.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace tessel::shell {
namespace {

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
    std::unique_ptr<bridge::ReplyPtr> reply(static_cast<bridge::ReplyPtr*>(data));
    (*reply)->resolve(std::string(text ? text : ""));
}

}  // namespace

void register_clipboard_commands(bridge::CommandTable& table) {
    table.add_window("read_clipboard_text", [](const Json&, bridge::ReplyPtr reply) {
        // GTK asks the owner and calls back from the main loop; the window goes on meanwhile.
        gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_text,
                                   new bridge::ReplyPtr(std::move(reply)));
    });
}

}  // namespace tessel::shell
