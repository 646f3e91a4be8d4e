#pragma once
// The one main window: a GTK window holding the web view that shows the embedded UI and the
// page-side bridge scripts. The page's messages go through its PageTransport, drops from the
// desktop through its DesktopDropTarget.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "bridge/command.hpp"
#include "files/desktop_drops.hpp"
#include "files/media_registry.hpp"
#include "shell/answer_store.hpp"
#include "shell/app_context.hpp"
#include "shell/desktop_drop_target.hpp"
#include "shell/event_hub.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/page_transport.hpp"

namespace tessel::shell {

struct ShellOptions {
    // Test builds only: lets WebKitWebDriver drive the view. The product never sets it.
    bool automation = false;
};

class MainWindow {
public:
    // Each drop from another program is recorded in drops, which must outlive the window.
    // The media viewer's open files are served from media, which must outlive the window too.
    MainWindow(const AppContext& context, const bridge::CommandTable& commands, files::DesktopDrops& drops,
               files::MediaRegistry& media, ShellOptions options);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the window and its web view and loads the start page.
    Status create();

    const AppContext& context() const { return context_; }
    EventHub& events() { return *events_; }
    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }

private:
    struct Callbacks;
    friend struct Callbacks;

    const AppContext& context_;
    const bridge::CommandTable& commands_;
    files::DesktopDrops& drops_;
    files::MediaRegistry& media_;
    ShellOptions options_;
    std::unique_ptr<EventHub> events_;
    AnswerStore answers_;
    std::unique_ptr<PageTransport> transport_;
    std::unique_ptr<DesktopDropTarget> drop_target_;
    GObjectPtr<WebKitWebContext> web_context_;
    GObjectPtr<WebKitUserContentManager> content_;
    // Cancelled when the window object goes, so that a close question still open then answers
    // into nothing.
    GObjectPtr<GCancellable> closing_{g_cancellable_new()};
    bool close_asked_ = false;   // the page is being asked whether the window may close
    bool close_agreed_ = false;  // it said yes: the next close goes through
    GtkWindow* window_ = nullptr;   // owned by GTK once shown
    WebKitWebView* view_ = nullptr; // owned by the window
};

}  // namespace tessel::shell
