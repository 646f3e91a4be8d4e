/*
 * Pairs two signals of the view. drag-data-received collects local paths from a drop's URI list.
 * drag-drop then records those paths in the drops store and emits "file-drop" with the pointer
 * position, but only if the same drag context delivered them. The two handlers share drop_paths_
 * and drop_context_.
 */
#include "shell/desktop_drop_target.hpp"

namespace tessel::shell {

struct DesktopDropTarget::Callbacks {
    static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                      guint, guint, gpointer self) {
        auto* me = static_cast<DesktopDropTarget*>(self);
        // Drags that start inside this program return here, leaving any collected paths untouched.
        if (gtk_drag_get_source_widget(context)) return;  // a drag inside the page
        gchar** uris = gtk_selection_data_get_uris(data);
        if (!uris) return;
        me->drop_paths_.clear();
        me->drop_context_ = context;
        for (gchar** u = uris; *u; ++u) {
            // URIs that are not local files are skipped, because g_filename_from_uri returns null
            // for them.
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                me->drop_paths_.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }

    static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer self) {
        auto* me = static_cast<DesktopDropTarget*>(self);
        // Comparing the context keeps paths from an earlier, abandoned drag from being sent with a
        // later drop.
        if (context == me->drop_context_ && !me->drop_paths_.empty()) {
            // The paths' bytes as they are, so that the page's read names the dropped file.
            Json paths = Json::array();
            for (auto& p : me->drop_paths_) paths.push_back(p);
            me->drops_.set(me->drop_paths_);
            (void)me->events_.emit("file-drop", Json{{"paths", std::move(paths)}, {"x", x}, {"y", y}});
        }
        // Cleared on every drop, sent or not, so each drag starts empty.
        me->drop_paths_.clear();
        me->drop_context_ = nullptr;
        return FALSE;  // the web view goes on with its own drop handling
    }
};

void DesktopDropTarget::attach(WebKitWebView* view) {
    g_signal_connect(view, "drag-data-received", G_CALLBACK(Callbacks::on_drag_data_received), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(Callbacks::on_drag_drop), this);
}

}  // namespace tessel::shell
