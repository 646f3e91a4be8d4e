#pragma once
// The one main window: a GTK window holding the web view that shows the embedded UI, the
// page-side bridge scripts, and the message handler through which pages call commands.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/command.hpp"
#include "bridge/reply.hpp"
#include "files/desktop_drops.hpp"
#include "shell/app_context.hpp"
#include "shell/event_hub.hpp"
#include "shell/gobject_ptr.hpp"

namespace tessel::shell {

struct ShellOptions {
    // Test builds only: lets WebKitWebDriver drive the view. The product never sets it.
    bool automation = false;
};

class MainWindow {
public:
    // Each drop from another program is recorded in drops, which must outlive the window.
    MainWindow(const AppContext& context, const bridge::CommandTable& commands, files::DesktopDrops& drops,
               ShellOptions options);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the window and its web view and loads the start page.
    Status create();

    EventHub& events() { return *events_; }
    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }

private:
    struct Callbacks;
    friend struct Callbacks;

    void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);
    void handle_ack(JSCValue* message);
    void handle_plugin(const std::string& name, const Json& args, bridge::ReplyPtr reply);

    const AppContext& context_;
    const bridge::CommandTable& commands_;
    files::DesktopDrops& drops_;
    ShellOptions options_;
    std::unique_ptr<EventHub> events_;
    GObjectPtr<WebKitWebContext> web_context_;
    GObjectPtr<WebKitUserContentManager> content_;
    // Paths of a drag from another program, taken as the data arrives and sent with the drop.
    std::vector<std::string> drop_paths_;
    GdkDragContext* drop_context_ = nullptr;  // identity only, never dereferenced
    GtkWindow* window_ = nullptr;   // owned by GTK once shown
    WebKitWebView* view_ = nullptr; // owned by the window
};

}  // namespace tessel::shell
