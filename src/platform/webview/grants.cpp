/*
 * Decides whether a window may run a built-in operation. builtin_grants expands the fixed list
 * below into a map under the keys that grant_key builds; check_grant looks a key up in such a map,
 * then tests each grant's origin rule and its window patterns through glob_match. Whatever no
 * grant admits is refused, so an operation left out of the list is denied.
 */
#include "platform/webview/grants.hpp"

#include <initializer_list>

namespace vt::webview {
namespace {

// The initializer_list only refers to its array of names; that array lasts because kGranted is a
// constant at namespace scope.
struct PluginGrants {
    const char* plugin;
    std::initializer_list<const char*> commands;
};

// Resolved from the capability of the main window: the core default sets, the six window
// operations the page's own title bar needs on top of them, the resize from the page's
// invisible window edges, and the read of the desktop's clipboard for the terminal's paste.
const PluginGrants kGranted[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "framework_version", "version"}},
    {"clipboard-manager", {"read_text"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
              "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
                "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
                "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                "set_fullscreen", "start_dragging", "start_resize_dragging", "theme", "title", "unmaximize"}},
};

}  // namespace

std::string grant_key(std::string_view plugin, std::string_view command) {
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

const GrantTable& builtin_grants() {
    // Built on the first call, once even if threads race for it, and shared by reference
    // afterwards.
    static const GrantTable table = [] {
        GrantTable t;
        for (const PluginGrants& p : kGranted)
            for (const char* c : p.commands) t[grant_key(p.plugin, c)].push_back(CommandGrant{{"main"}, true});
        return t;
    }();
    return table;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // star remembers the last '*' passed and mark the text position up to which it has swallowed
    // characters. On a mismatch the star takes one more character and matching resumes just after
    // it. With "ma*n" and "main", the star first covers nothing, 'n' fails against 'i', mark moves
    // from 2 to 3, and 'n' then matches.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern left over after its trailing stars means the text ended too soon; an empty pattern
    // matches only an empty text.
    return p == pattern.size();
}

Status check_grant(const GrantTable& table, std::string_view key, const RequestOrigin& origin) {
    auto it = table.find(key);
    if (it != table.end()) {
        for (const CommandGrant& g : it->second) {
            // Skips this grant only: a later one under the same key may still admit the caller.
            if (g.local_only && !origin.local_page) continue;
            for (const std::string& w : g.windows)
                if (glob_match(w, origin.window_label)) return ok_status();
        }
    }
    // An unknown key and a key whose grants all fail to fit end here alike, with the same text.
    return err("`" + std::string(key) + "` is not allowed for window `" + origin.window_label + "`");
}

}  // namespace vt::webview
