// The floor the program's figures are measured against: a GTK window with a bare WebKitGTK web
// view (same library, same kind of profile). By default it shows one line of text and prints
// the wall-clock times of the page's first contentful paint and of its navigation's start
// (milliseconds since the epoch, the page's own clock). With --page it loads that address instead and prints the first message
// the page posts to window.webkit.messageHandlers.bench. Then it quits, unless --stay is given.
// With --automation it lets WebKitWebDriver drive the view, announces itself as "bare_webview"
// and stays, so that its start-up is taken through the web driver exactly as the program's is.
//
//   XDG_DATA_HOME=... bare_webview [--stay] [--page URL] [--automation]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><p>A bare web view</p></body></html>";

// Reports the first contentful paint and the start of the navigation, in epoch milliseconds, as
// the program's page is timed.
constexpr char kReport[] =
    "new PerformanceObserver((list) => {"
    "  const origin = Date.now() - performance.now();"
    "  for (const e of list.getEntries())"
    "    if (e.name === 'first-contentful-paint')"
    "      window.webkit.messageHandlers.bench.postMessage((origin + e.startTime) + ' ' + origin);"
    "}).observe({ type: 'paint', buffered: true });";

bool stay = false;
WebKitWebView* the_view = nullptr;

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) { return the_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "bare_webview");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::printf("%s\n", text);
    std::fflush(stdout);
    g_free(text);
    if (!stay) gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
    const char* page = nullptr;
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stay") == 0) {
            stay = true;
        } else if (std::strcmp(argv[i], "--automation") == 0) {
            automation = true;
            stay = true;
        } else if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) {
            page = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bare_webview [--stay] [--page URL] [--automation]\n");
            return 2;
        }
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "bare_webview: cannot open the display\n");
        return 1;
    }
    const char* home = std::getenv("XDG_DATA_HOME");
    const std::string base = std::string(home ? home : "/tmp") + "/bare-webview";
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (base + "/data").c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(data);
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!page) {
        WebKitUserScript* script = webkit_user_script_new(kReport, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "bench");

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                              nullptr));
    the_view = WEBKIT_WEB_VIEW(view);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // The web driver ends its session by closing the view; the window goes with it.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
    gtk_container_add(GTK_CONTAINER(window), view);
    if (page)
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page);
    else
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "file:///");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
