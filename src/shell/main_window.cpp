#include "shell/main_window.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "core/utf8.hpp"
#include "shell/acl.hpp"
#include "shell/main_thread.hpp"
#include "shell/plugins.hpp"
#include "shell/reply_text.hpp"
#include "shell/scheme.hpp"

extern const char kBridgeJs[];
extern const char kDialogJs[];
extern const char kOpenerJs[];

namespace tessel::shell {
namespace {

// A terminal flood leaves the web process holding hundreds of MB of the widget's short-lived
// garbage until the engine happens to collect it, which with several tabs can take minutes.
// Under these settings the engine looks at the web process's memory every few seconds and
// collects and drops caches once it passes the conservative share of the limit (harder past the
// strict one), so a flooded tab's memory comes back within seconds. The limit sits well above
// what the program uses at rest, so an idle program is never under pressure and is never woken
// for it; no share kills the process.
constexpr unsigned kWebProcessMemoryLimitMb = 512;
constexpr double kConservativePressure = 0.3;  // ~150 MB
constexpr double kStrictPressure = 0.5;        // ~256 MB
constexpr double kPressurePollSeconds = 2;

WebKitMemoryPressureSettings* web_process_memory_pressure() {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, kWebProcessMemoryLimitMb);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, kConservativePressure);
    webkit_memory_pressure_settings_set_strict_threshold(settings, kStrictPressure);
    webkit_memory_pressure_settings_set_poll_interval(settings, kPressurePollSeconds);
    return settings;
}

// The page's promise waits on this until the command answers, possibly from a worker thread.
struct PageReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    PageReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
    ~PageReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }
    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;
};

bridge::ReplyPtr page_reply(WebKitScriptMessageReply* reply, JSCContext* js) {
    auto page = std::make_shared<PageReply>(reply, js);
    return std::make_shared<bridge::Reply>([page](bool ok, Json value) {
        // Sent as JSON text and parsed in the page: the web view's own carriage of an object
        // value does not keep the order of its keys, which records rely on. A long list goes as
        // an array of slices of that text (see reply_text.hpp).
        invoke_on_main([page, text = reply_text(ok, std::move(value))] {
            JSCValue* v;
            if (text.slices.empty()) {
                v = jsc_value_new_string(page->js, text.envelope.c_str());
            } else {
                std::vector<const char*> strv;
                strv.reserve(text.slices.size() + 1);
                for (const std::string& slice : text.slices) strv.push_back(slice.c_str());
                strv.push_back(nullptr);
                v = jsc_value_new_array_from_strv(page->js, strv.data());
            }
            webkit_script_message_reply_return_value(page->reply, v);
            g_object_unref(v);
        });
    });
}

GdkPixbuf* load_icon(const embed::FileIndex& files) {
    const embed::EmbeddedFile* f = files.find("/favicon.png");
    if (!f) return nullptr;
    auto png = embed::decompress(files.table(), *f);
    if (!png) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* icon = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        icon = gdk_pixbuf_loader_get_pixbuf(loader);
        if (icon) g_object_ref(icon);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return icon;
}

void add_script(WebKitUserContentManager* content, const char* source) {
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                      nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

struct MainWindow::Callbacks {
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
        static_cast<MainWindow*>(self)->handle_message(value, reply);
        return TRUE;
    }

    static void on_ack(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        static_cast<MainWindow*>(self)->handle_ack(webkit_javascript_result_get_js_value(result));
    }

    // The view stays on the program's own pages; new windows are never opened.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (is_own_uri(uri) || (uri && std::strcmp(uri, "about:blank") == 0))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        if (event == WEBKIT_LOAD_COMMITTED) static_cast<MainWindow*>(self)->events_->clear_listeners();
    }

    static void on_view_close(WebKitWebView*, gpointer self) {
        auto* me = static_cast<MainWindow*>(self);
        if (me->window_) gtk_widget_destroy(GTK_WIDGET(me->window_));
    }

    static void on_window_destroy(GtkWidget*, gpointer self) {
        auto* me = static_cast<MainWindow*>(self);
        me->window_ = nullptr;
        me->view_ = nullptr;
        gtk_main_quit();
    }

    // The web view gives the page no files for a drop from the desktop, so the paths are
    // taken here and sent as the "file-drop" event, which reaches the page before its drop.
    static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                      guint, guint, gpointer self) {
        auto* me = static_cast<MainWindow*>(self);
        if (gtk_drag_get_source_widget(context)) return;  // a drag inside the page
        gchar** uris = gtk_selection_data_get_uris(data);
        if (!uris) return;
        me->drop_paths_.clear();
        me->drop_context_ = context;
        for (gchar** u = uris; *u; ++u) {
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                me->drop_paths_.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }

    static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer self) {
        auto* me = static_cast<MainWindow*>(self);
        if (context == me->drop_context_ && !me->drop_paths_.empty()) {
            Json paths = Json::array();
            std::vector<std::string> texts;
            for (auto& p : me->drop_paths_) texts.push_back(utf8_lossy(p));
            for (auto& t : texts) paths.push_back(t);
            me->drops_.set(std::move(texts));
            (void)me->events_->emit("file-drop", Json{{"paths", std::move(paths)}, {"x", x}, {"y", y}});
        }
        me->drop_paths_.clear();
        me->drop_context_ = nullptr;
        return FALSE;  // the web view goes on with its own drop handling
    }

    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self) {
        return static_cast<MainWindow*>(self)->view_;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        auto* me = static_cast<MainWindow*>(self);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, me->context_.product_name.c_str());
        webkit_application_info_set_version(info, 0, 1, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), me);
    }
};

MainWindow::MainWindow(const AppContext& context, const bridge::CommandTable& commands, files::DesktopDrops& drops,
                       ShellOptions options)
    : context_(context), commands_(commands), drops_(drops), options_(options) {
    events_ = std::make_unique<EventHub>(post_to_main, [this](const std::string& script) {
        if (view_)
            webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
    });
}

MainWindow::~MainWindow() {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

Status MainWindow::create() {
    const std::string data_dir = app_data_dir(context_.identifier) + "/webview";
    const std::string cache_dir = app_cache_dir(context_.identifier) + "/webview";
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    G_GNUC_END_IGNORE_DEPRECATIONS
    const std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)> pressure(
        web_process_memory_pressure(), webkit_memory_pressure_settings_free);
    web_context_.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                                       "memory-pressure-settings", pressure.get(), nullptr)));
    if (!web_context_) return fail("could not create the web view's context");
    webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_ui_scheme(web_context_.get(), *context_.files);
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
        g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(Callbacks::on_automation_started),
                         this);
    }

    content_.reset(webkit_user_content_manager_new());
    add_script(content_.get(), kBridgeJs);
    add_script(content_.get(), kDialogJs);
    add_script(content_.get(), kOpenerJs);
    g_signal_connect(content_.get(), "script-message-with-reply-received::tessel",
                     G_CALLBACK(Callbacks::on_message), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), "tessel",
                                                                                   nullptr))
        return fail("could not register the command bridge");

    // Acknowledgements of output taken in go one way, apart from the commands, so that none
    // waits behind a command or for an answer.
    g_signal_connect(content_.get(), "script-message-received::tesselAck", G_CALLBACK(Callbacks::on_ack), this);
    if (!webkit_user_content_manager_register_script_message_handler(content_.get(), "tesselAck"))
        return fail("could not register the output acknowledgements");

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                         "user-content-manager", content_.get(), "is-controlled-by-automation",
                                         options_.automation ? TRUE : FALSE, nullptr));
    if (!view_) return fail("could not create the web view");
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(Callbacks::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(Callbacks::on_load_changed), this);
    g_signal_connect(view_, "close", G_CALLBACK(Callbacks::on_view_close), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(Callbacks::on_drag_data_received), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(Callbacks::on_drag_drop), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, context_.window.title.c_str());
    gtk_window_set_default_size(window_, context_.window.width, context_.window.height);
    gtk_window_set_role(window_, context_.window.label.c_str());
    if (GdkPixbuf* icon = load_icon(*context_.files)) {
        gtk_window_set_icon(window_, icon);
        g_object_unref(icon);
    }
    g_signal_connect(window_, "destroy", G_CALLBACK(Callbacks::on_window_destroy), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    // The start page is "index.html", loaded at the root so the single-page router starts at "/".
    const std::string start = std::string(kOrigin) + "/";
    webkit_web_view_load_uri(view_, start.c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
}

void MainWindow::handle_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    JSCContext* js = jsc_value_get_context(message);
    auto answer = page_reply(reply, js);

    // Commands are taken only from the program's own pages.
    if (!view_ || !is_own_uri(webkit_web_view_get_uri(view_))) {
        answer->reject("Commands are accepted only from the program's own pages");
        return;
    }
    if (!jsc_value_is_object(message)) {
        answer->reject("Malformed command message");
        return;
    }
    GObjectPtr<JSCValue> cmd_value(jsc_value_object_get_property(message, "cmd"));
    char* cmd_text = jsc_value_is_string(cmd_value.get()) ? jsc_value_to_string(cmd_value.get()) : nullptr;
    if (!cmd_text) {
        answer->reject("Malformed command message");
        return;
    }
    std::string name(cmd_text);
    g_free(cmd_text);

    GObjectPtr<JSCValue> bytes_value(jsc_value_object_get_property(message, "bytes"));
    const bool bytes = jsc_value_is_boolean(bytes_value.get()) && jsc_value_to_boolean(bytes_value.get());
    // The arguments as JSON text; a command reads them where it runs, off this thread.
    Json args = Json::object();
    std::optional<std::string> args_text;
    if (!bytes) {
        GObjectPtr<JSCValue> args_value(jsc_value_object_get_property(message, "args"));
        if (!jsc_value_is_undefined(args_value.get())) {
            char* json = jsc_value_to_json(args_value.get(), 0);
            args_text = json ? std::string(json) : std::string();
            g_free(json);
        }
    }

    if (is_plugin_command(name)) {
        if (!is_granted(name)) {
            answer->reject(not_allowed_by_acl(name));
            return;
        }
        if (args_text) {
            args = Json::parse(*args_text, nullptr, false);
            if (args.is_discarded()) args = Json();
        }
        handle_plugin(name, args, std::move(answer));
        return;
    }
    bridge::Invocation invocation{name, std::move(args), bytes, answer, std::move(args_text)};
    if (!bridge::dispatch_invoke(commands_, std::move(invocation), bridge::CommandContext{*events_}))
        answer->reject(bridge::command_not_found(name));
}

// [event name, units]; anything else is ignored, as a one-way message has nobody to tell.
void MainWindow::handle_ack(JSCValue* message) {
    if (!view_ || !is_own_uri(webkit_web_view_get_uri(view_)) || !jsc_value_is_array(message)) return;
    GObjectPtr<JSCValue> name_value(jsc_value_object_get_property_at_index(message, 0));
    GObjectPtr<JSCValue> units_value(jsc_value_object_get_property_at_index(message, 1));
    if (!jsc_value_is_string(name_value.get()) || !jsc_value_is_number(units_value.get())) return;
    const double units = jsc_value_to_double(units_value.get());
    if (!(units > 0) || units > 1e15) return;
    char* name = jsc_value_to_string(name_value.get());
    events_->acknowledge(name, static_cast<std::size_t>(units));
    g_free(name);
}

void MainWindow::handle_plugin(const std::string& name, const Json& args, bridge::ReplyPtr reply) {
    auto number = [&](const char* key) -> long {
        return args.is_object() && args.contains(key) && args[key].is_number_integer() ? args[key].get<long>() : 0;
    };
    auto text = [&](const char* key) -> std::string {
        return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : "";
    };
    if (name == "plugin:event|listen") {
        const long id = number("handler");
        events_->listen(text("event"), id);
        reply->resolve(id);
    } else if (name == "plugin:event|unlisten") {
        events_->unlisten(text("event"), number("eventId"));
        reply->resolve(nullptr);
    } else if (name == "plugin:dialog|message") {
        dialog_message(window_, args, std::move(reply));
    } else if (name == "plugin:dialog|confirm") {
        dialog_confirm(window_, args, std::move(reply));
    } else if (name == "plugin:dialog|open") {
        dialog_open(window_, args, std::move(reply));
    } else if (name == "plugin:opener|open_url") {
        opener_open_url(args, std::move(reply));
    } else if (name == "plugin:path|resolve_directory") {
        auto dir = path_resolve_directory(args);
        if (dir.ok())
            reply->resolve(*dir);
        else
            reply->reject(dir.error());
    } else if (name == "plugin:app|version") {
        reply->resolve(context_.version);
    } else if (name == "plugin:app|name") {
        reply->resolve(context_.product_name);
    } else if (name == "plugin:app|identifier") {
        reply->resolve(context_.identifier);
    } else {
        reply->reject(bridge::command_not_found(name));
    }
}

}  // namespace tessel::shell
