/*
 * Answers two yes-or-no questions about the page: may it make this plugin command call, and may
 * the opener take this URL. The grants are written as one row per module, flattened on first use
 * into full command names and sorted, and each later check is a binary search in that one shared
 * table. The URL check stands apart and uses no table.
 */
#include "framework/grants.h"

#include <algorithm>
#include <utility>

namespace framework {

namespace {

// One row of the table as written; the pointers refer to string literals, so a row owns no text.
struct ModuleGrants {
    const char* module;
    std::vector<const char*> commands;
};

std::vector<std::string> build_table() {
    const std::vector<ModuleGrants> modules = {
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                 "supports_multiple_windows", "framework_version", "version"}},
        {"clipboard-manager", {"write_text"}},
        {"dialog", {"message"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"global-shortcut", {"is_registered", "register", "register_all", "unregister", "unregister_all"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"log", {"log"}},
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                  "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                  "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                  "set_text", "text"}},
        {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                          "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                          "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"process", {"exit", "restart"}},
        {"resources", {"close"}},
        {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
                   "save", "set", "values"}},
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                  "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                  "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                    "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                    "title"}},
    };
    // Each pair becomes the full name a call is matched against: module "log" with command "log"
    // gives "plugin:log|log".
    std::vector<std::string> out;
    for (const auto& m : modules)
        for (const char* c : m.commands) out.push_back(std::string("plugin:") + m.module + "|" + c);
    // The binary search in is_granted needs this order, and the rows don't supply it: under "app",
    // "framework_version" stands after "supports_multiple_windows". Unsorted, a granted command
    // could be missed and refused. With the sort, a new entry may go anywhere in its row.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// The table is built by the first call, and the language makes that safe when several threads
// arrive together. Later calls get the same unchanging vector.
const std::vector<std::string>& granted_commands() {
    static const std::vector<std::string> table = build_table();
    return table;
}

// The label must equal "main" exactly, so "main2" is refused, and a refused origin or label never
// reaches the table.
bool is_granted(std::string_view command, std::string_view window_label, bool local_origin) {
    if (!local_origin || window_label != "main") return false;
    const auto& t = granted_commands();
    // Comparing as views avoids building a string for each lookup, and orders text the same way as
    // the sort did.
    return std::binary_search(t.begin(), t.end(), command, [](const auto& a, const auto& b) {
        return std::string_view(a) < std::string_view(b);
    });
}

// The comparison is case-sensitive. A URL shorter than a prefix is compared whole and doesn't
// match, so an empty one is refused.
bool opener_url_allowed(std::string_view url) {
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
        if (url.substr(0, prefix.size()) == prefix) return true;
    return false;
}

}  // namespace framework
