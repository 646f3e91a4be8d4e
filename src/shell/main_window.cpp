#include "shell/main_window.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <memory>

#include "shell/main_thread.hpp"
#include "shell/scheme.hpp"

extern const char kBridgeJs[];
extern const char kDialogJs[];
extern const char kOpenerJs[];

namespace tessel::shell {
namespace {

// The page's answer to the window's close (bridge.js); a page without the bridge lets it close.
constexpr char kMayCloseScript[] = "return window.__TESSEL__ ? await window.__TESSEL__._mayClose() : true;";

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
    // The view stays on the program's own pages; new windows are never opened.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (is_own_uri(uri) || (uri && std::strcmp(uri, "about:blank") == 0)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        // A refusal leaves nothing in the page to wait for; the automated build says it, so a
        // test learns that the navigation was decided instead of guessing how long it takes.
        auto* me = static_cast<MainWindow*>(self);
        if (me->options_.automation) (void)me->events_->emit("navigation-refused", uri ? uri : "");
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto* me = static_cast<MainWindow*>(self);
        me->events_->clear_listeners();
        // The tabs that held the open media files are gone with the page they were in.
        me->media_.clear();
        me->answers_.clear();
    }

    static void on_view_close(WebKitWebView*, gpointer self) {
        auto* me = static_cast<MainWindow*>(self);
        if (me->window_) gtk_widget_destroy(GTK_WIDGET(me->window_));
    }

    // The user closes the window: the page is asked first (unsaved edits ask the user), and the
    // window goes only on its yes. The question is asynchronous: the window's thread goes on
    // meanwhile, and a second close while one is asked adds nothing.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
        auto* me = static_cast<MainWindow*>(self);
        if (me->close_agreed_ || !me->view_) return FALSE;
        if (me->close_asked_) return TRUE;
        me->close_asked_ = true;
        webkit_web_view_call_async_javascript_function(
            me->view_, kMayCloseScript, -1, nullptr, nullptr, nullptr, me->closing_.get(), on_close_answer, me);
        return TRUE;
    }

    static void on_close_answer(GObject* view, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        JSCValue* answer = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        // Cancelled: the window has gone meanwhile, and with it whatever self was.
        if (!answer && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);
            return;
        }
        auto* me = static_cast<MainWindow*>(self);
        me->close_asked_ = false;
        // A page that cannot answer (still loading, broken) does not keep the window open.
        const bool close = !answer || !jsc_value_is_boolean(answer) || jsc_value_to_boolean(answer);
        if (answer) g_object_unref(answer);
        if (error) g_error_free(error);
        if (!close || !me->window_) return;
        me->close_agreed_ = true;
        gtk_widget_destroy(GTK_WIDGET(me->window_));
    }

    static void on_window_destroy(GtkWidget*, gpointer self) {
        auto* me = static_cast<MainWindow*>(self);
        me->window_ = nullptr;
        me->view_ = nullptr;
        gtk_main_quit();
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
                       files::MediaRegistry& media, ShellOptions options)
    : context_(context), commands_(commands), drops_(drops), media_(media), options_(options) {
    events_ = std::make_unique<EventHub>(post_to_main, [this](const std::string& script) {
        if (view_)
            webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
    });
    transport_ = std::make_unique<PageTransport>(commands_, *events_, answers_, [this] { return view_; });
    drop_target_ = std::make_unique<DesktopDropTarget>(drops_, *events_);
}

MainWindow::~MainWindow() {
    g_cancellable_cancel(closing_.get());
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
    register_ui_scheme(web_context_.get(), *context_.files, media_, answers_);
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
        g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(Callbacks::on_automation_started),
                         this);
    }

    content_.reset(webkit_user_content_manager_new());
    add_script(content_.get(), kBridgeJs);
    add_script(content_.get(), kDialogJs);
    add_script(content_.get(), kOpenerJs);
    if (auto attached = transport_->attach(content_.get()); !attached.ok()) return attached;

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
    drop_target_->attach(view_);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, context_.window.title.c_str());
    gtk_window_set_default_size(window_, context_.window.width, context_.window.height);
    gtk_window_set_role(window_, context_.window.label.c_str());
    if (GdkPixbuf* icon = load_icon(*context_.files)) {
        gtk_window_set_icon(window_, icon);
        g_object_unref(icon);
    }
    g_signal_connect(window_, "destroy", G_CALLBACK(Callbacks::on_window_destroy), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(Callbacks::on_delete), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    // The start page is "index.html", loaded at the root so the single-page router starts at "/".
    const std::string start = std::string(kOrigin) + "/";
    webkit_web_view_load_uri(view_, start.c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
}

}  // namespace tessel::shell
