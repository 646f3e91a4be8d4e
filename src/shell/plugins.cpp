/*
 * Registers the commands pages call under "plugin:<plugin>|<cmd>" and carries them out. Each
 * handler gets the page's JSON arguments and a reply. The event, path and app commands answer at
 * once. Dialogs and link opening move the reply into a heap object given to a GTK or GIO callback,
 * which answers and frees it. The vault scrub hands the reply to a task started with
 * runtime::spawn. Handlers reach the window and secret through the PluginHost pointer, read at
 * call time, so the window must be set before any command runs.
 */
#include "shell/plugins.hpp"

#include "core/runtime.hpp"
#include "shell/acl.hpp"
#include "shell/main_window.hpp"
#include "shell/storage_scrub.hpp"

namespace tessel::shell {
namespace {

// Gives a string as it is and any other non-null value as its JSON text: 5 gives "5". A missing
// key, null or non-object args give "".
std::string text_arg(const Json& args, const char* key) {
    if (!args.is_object()) return {};
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : dump_json(*it);
}

// A key the event and directory commands read: the value when it has the type, else 0 or "".
long number_or_zero(const Json& args, const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_number_integer() ? args[key].get<long>() : 0;
}

std::string string_or_empty(const Json& args, const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : "";
}

// True only for a real JSON true: "true" or 1 count as false.
bool bool_option(const Json& options, const char* key) {
    if (!options.is_object()) return false;
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

// Holds the reply while a native dialog is open.
struct DialogReply {
    bridge::ReplyPtr reply;
    // Chooses the answer: true or false from OK or Cancel for a confirmation, null for a plain
    // message.
    bool confirm;
};

// Takes ownership of the pending reply, freed on return. Closing the window gives a response other
// than OK, so a confirmation resolves false. The dialog is destroyed here, so this runs once for
// it.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogReply> pending(static_cast<DialogReply*>(data));
    if (pending->confirm)
        pending->reply->resolve(response == GTK_RESPONSE_OK);
    else
        pending->reply->resolve(nullptr);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_message_box(GtkWindow* parent, const Json& args, bridge::ReplyPtr reply, bool confirm) {
    const std::string message = text_arg(args, "message");
    const std::string title = text_arg(args, "title");
    // The message goes in as the argument of "%s", so a '%' in it is printed as it is. An empty
    // title falls back to the program's name.
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                               confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                               message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? "tessel" : title.c_str());
    // Lives on the heap because the reply must outlast this call. on_message_response deletes it.
    auto* pending = new DialogReply{std::move(reply), confirm};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
    // Returns at once; the command is answered only when the user responds.
    gtk_widget_show(dialog);
}

struct FileReply {
    bridge::ReplyPtr reply;
    bool multiple;
};

// Only ACCEPT gives paths; cancelling or closing resolves null. With multiple set, the answer is
// the whole array. Otherwise it is the first path, or null if none came back.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<FileReply> pending(static_cast<FileReply*>(data));
    Json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        Json paths = Json::array();
        for (GSList* f = files; f; f = f->next) {
            // The Json takes its own copy of the text before g_free releases the GLib string.
            paths.push_back(static_cast<char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
        if (pending->multiple)
            answer = paths;
        else if (!paths.empty())
            answer = paths[0];
    }
    pending->reply->resolve(answer);
    // A native dialog is not a widget. Dropping the reference from gtk_file_chooser_native_new
    // ends it.
    g_object_unref(dialog);
}

// data is the heap ReplyPtr made in opener_open_url, freed when this returns. Without a GError the
// page gets the fixed text.
void on_uri_launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<bridge::ReplyPtr> reply(static_cast<bridge::ReplyPtr*>(data));
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &error)) {
        (*reply)->resolve(nullptr);
    } else {
        (*reply)->reject(error ? error->message : "Failed to open the address");
        g_clear_error(&error);
    }
}

}  // namespace

void dialog_message(GtkWindow* parent, const Json& args, bridge::ReplyPtr reply) {
    show_message_box(parent, args, std::move(reply), false);
}

void dialog_confirm(GtkWindow* parent, const Json& args, bridge::ReplyPtr reply) {
    show_message_box(parent, args, std::move(reply), true);
}

// Options may sit under "options" or be args itself: {"options":{"multiple":true}} and
// {"multiple":true} read the same.
void dialog_open(GtkWindow* parent, const Json& args, bridge::ReplyPtr reply) {
    const Json options = args.is_object() && args.contains("options") ? args["options"] : args;
    const bool directory = bool_option(options, "directory");
    const bool multiple = bool_option(options, "multiple");
    const std::string title = text_arg(options, "title");
    // An empty title passes null so GTK uses its own. The null button labels keep GTK's defaults.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), parent,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    if (options.is_object() && options.contains("filters") && options["filters"].is_array()) {
        // Non-object filters are skipped. {"name":"Images","extensions":["png","jpg"]} becomes a
        // filter "Images" matching "*.png" and "*.jpg"; non-string extensions are dropped.
        for (const auto& f : options["filters"]) {
            if (!f.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
            if (f.contains("extensions") && f["extensions"].is_array())
                for (const auto& ext : f["extensions"])
                    if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
        }
    }
    auto* pending = new FileReply{std::move(reply), multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The URL must pass url_in_opener_scope before the system handler sees it. A refused one is
// rejected with the URL in the message.
void opener_open_url(const Json& args, bridge::ReplyPtr reply) {
    const std::string url = text_arg(args, "url");
    if (!url_in_opener_scope(url)) {
        reply->reject("Not allowed to open url " + url);
        return;
    }
    // The reply moves into a heap ReplyPtr that on_uri_launched takes back.
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, on_uri_launched,
                                            new bridge::ReplyPtr(std::move(reply)));
}

// Only "Home" or "home" is known, answered with GLib's home folder. Anything else fails, e.g.
// "Desktop" gives "unknown directory Desktop".
Result<Json> path_resolve_directory(const Json& args) {
    const std::string dir = text_arg(args, "directory");
    if (dir == "Home" || dir == "home") return Json(g_get_home_dir());
    return fail("unknown directory " + dir);
}

void vault_scrub(const std::string& profile_dir, const Json& args, bridge::ReplyPtr reply) {
    // Both key and value must be JSON strings; otherwise the reply is rejected here, before any
    // work starts.
    if (!args.is_object() || !args.contains("key") || !args["key"].is_string() || !args.contains("value") ||
        !args["value"].is_string())
        return reply->reject("vault scrub needs the texts key and value");
    std::string key = args["key"], value = args["value"];
    try {
        // SQLite work and the wait for WebKit's write: off the window's thread.
        runtime::spawn([profile_dir, key = std::move(key), value = std::move(value), reply] {
            // scrub_storage is given a 30-second bound.
            auto done = scrub_storage(profile_dir, key, value, std::chrono::seconds(30));
            if (done.ok())
                reply->resolve(nullptr);
            else
                reply->reject(done.error());
        });
    } catch (const std::exception& e) {
        // If the task cannot be started, the page still gets an answer rather than waiting
        // forever.
        reply->reject(e.what());
    }
}

void register_plugin_commands(bridge::CommandTable& table, PluginHost& host) {
    PluginHost* h = &host;
    // Resolves with the handler number it was given, 0 when "handler" is missing or not an
    // integer.
    table.add_window("plugin:event|listen", [h](const Json& args, bridge::ReplyPtr reply) {
        const long id = number_or_zero(args, "handler");
        h->window->events().listen(string_or_empty(args, "event"), id);
        reply->resolve(id);
    });
    table.add_window("plugin:event|unlisten", [h](const Json& args, bridge::ReplyPtr reply) {
        // Unlisten reads the number from "eventId", not "handler".
        h->window->events().unlisten(string_or_empty(args, "event"), number_or_zero(args, "eventId"));
        reply->resolve(nullptr);
    });
    table.add_window("plugin:dialog|message", [h](const Json& args, bridge::ReplyPtr reply) {
        dialog_message(h->window->window(), args, std::move(reply));
    });
    table.add_window("plugin:dialog|confirm", [h](const Json& args, bridge::ReplyPtr reply) {
        dialog_confirm(h->window->window(), args, std::move(reply));
    });
    table.add_window("plugin:dialog|open", [h](const Json& args, bridge::ReplyPtr reply) {
        dialog_open(h->window->window(), args, std::move(reply));
    });
    // Link opening and directory lookup use no window, so these capture nothing.
    table.add_window("plugin:opener|open_url",
                     [](const Json& args, bridge::ReplyPtr reply) { opener_open_url(args, std::move(reply)); });
    table.add_window("plugin:path|resolve_directory", [](const Json& args, bridge::ReplyPtr reply) {
        auto dir = path_resolve_directory(args);
        if (dir.ok())
            reply->resolve(*dir);
        else
            reply->reject(dir.error());
    });
    // SealingSecret answers, possibly later, once the Secret Service replies; the arguments are
    // ignored.
    table.add_window("plugin:vault|secret", [h](const Json&, bridge::ReplyPtr reply) { h->secret.get(std::move(reply)); });
    table.add_window("plugin:vault|scrub", [h](const Json& args, bridge::ReplyPtr reply) {
        // The scrubbed profile is the "webview" folder under the app data folder for the window's
        // identifier.
        vault_scrub(app_data_dir(h->window->context().identifier) + "/webview", args, std::move(reply));
    });
    // The app commands answer with the context's fields as they are.
    table.add_window("plugin:app|version", [h](const Json&, bridge::ReplyPtr reply) {
        reply->resolve(h->window->context().version);
    });
    table.add_window("plugin:app|name", [h](const Json&, bridge::ReplyPtr reply) {
        reply->resolve(h->window->context().product_name);
    });
    table.add_window("plugin:app|identifier", [h](const Json&, bridge::ReplyPtr reply) {
        reply->resolve(h->window->context().identifier);
    });
}

}  // namespace tessel::shell
