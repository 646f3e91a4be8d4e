#pragma once
// Drops from the desktop onto the web view. The view gives the page no files for a drop from
// another program, so the paths are taken here, recorded in the drops, and sent to the page as
// the "file-drop" event, which reaches the page before its drop.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "files/desktop_drops.hpp"
#include "shell/event_hub.hpp"

namespace tessel::shell {

class DesktopDropTarget {
public:
    // drops and events must outlive the target.
    DesktopDropTarget(files::DesktopDrops& drops, EventHub& events) : drops_(drops), events_(events) {}
    DesktopDropTarget(const DesktopDropTarget&) = delete;
    DesktopDropTarget& operator=(const DesktopDropTarget&) = delete;

    // Watches the view's drags; the view goes on with its own drop handling.
    void attach(WebKitWebView* view);

private:
    struct Callbacks;

    files::DesktopDrops& drops_;
    EventHub& events_;
    // Paths of a drag from another program, taken as the data arrives and sent with the drop.
    std::vector<std::string> drop_paths_;
    GdkDragContext* drop_context_ = nullptr;  // identity only, never dereferenced
};

}  // namespace tessel::shell
