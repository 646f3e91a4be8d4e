/*
 * Decides whether the page may run one of the shell's plugin commands, and whether a URL may be
 * handed to the link opener. Names of the form "plugin:<plugin>|<cmd>" are matched exactly against
 * a fixed list, which is turned into a hash set on first use. Names without that prefix are not
 * checked here. The opener's scope is a plain prefix test on the URL.
 */
#include "shell/acl.hpp"

#include <array>
#include <unordered_set>

namespace tessel::shell {
namespace {

// Only exact names are listed, with no wildcard or per-plugin entry, so a command not spelled out
// here is refused; "plugin:window|close" and "plugin:dialog|save" are two examples. Granting a new
// command means adding its full name to this list.
constexpr std::string_view kGrants[] = {
    // app
    "plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:app|bundle_type",
    "plugin:app|tauri_version", "plugin:app|register_listener", "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    // event
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // image
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
    "plugin:image|size",
    // menu
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert",
    "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get",
    "plugin:menu|popup", "plugin:menu|create_default", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_window_menu", "plugin:menu|text", "plugin:menu|set_text",
    "plugin:menu|is_enabled", "plugin:menu|set_enabled", "plugin:menu|set_accelerator",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|is_checked", "plugin:menu|set_checked", "plugin:menu|set_icon",
    // path
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize",
    "plugin:path|join", "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename",
    "plugin:path|is_absolute",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title",
    "plugin:tray|set_visible", "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_icon_with_as_template",
    // webview
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position",
    "plugin:webview|webview_size", "plugin:webview|internal_toggle_devtools",
    // window: queries and the title bar's maximize toggle
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title",
    "plugin:window|current_monitor", "plugin:window|primary_monitor",
    "plugin:window|monitor_from_point", "plugin:window|available_monitors",
    "plugin:window|cursor_position", "plugin:window|theme", "plugin:window|is_always_on_top",
    "plugin:window|activate", "plugin:window|is_bottom_aligned", "plugin:window|internal_toggle_maximize",
    // opener
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
    // dialog: open, message, confirm
    "plugin:dialog|open", "plugin:dialog|message", "plugin:dialog|confirm",
    // vault: the Secret Service's secret for the password key, wiping replaced storage
    "plugin:vault|secret", "plugin:vault|scrub",
};

}  // namespace

// This is a prefix test only, so "plugin:" alone, or "plugin:x" with no "|", also counts as a
// plugin command; is_granted then refuses it, since no such name is listed.
bool is_plugin_command(std::string_view name) { return name.starts_with("plugin:"); }

bool is_granted(std::string_view name) {
    // The function-local static is built once, thread-safely, on the first call. Its string_views
    // point into kGrants, which lives for the whole program, so the set never dangles. Matching is
    // case-sensitive: "Plugin:app|name" is not granted.
    static const std::unordered_set<std::string_view> grants(std::begin(kGrants), std::end(kGrants));
    return grants.count(name) > 0;
}

std::string not_allowed_by_acl(std::string_view name) {
    // This is the refusal text for the page, for example "Command plugin:fs|read not allowed by
    // ACL".
    return "Command " + std::string(name) + " not allowed by ACL";
}

bool url_in_opener_scope(std::string_view url) {
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
        if (url.starts_with(prefix)) return true;
    return false;
}

}  // namespace tessel::shell
