/*
 * Decides whether a page may make a named call, by comparing strings with constant tables.
 * `check_permission` tests the page's origin first, then whether the name is a shell operation,
 * then the window label, and last looks up family and operation in `kGranted`; a shell operation
 * that matches no row is refused. `granted_operations` hands out the same table, so what a caller
 * lists is what the check enforces. The tables are constant and no state is kept, so both
 * functions may be called from any thread.
 */
#include "shell/permissions.hpp"

#include <array>

namespace vc::shell {

namespace {

using Ops = std::string_view;

// The sizes of these arrays are written by hand and must equal the number of names. One name too
// many does not compile, but one too few leaves an empty view at the end, and that would grant a
// call with an empty operation, such as "plugin:app|".
constexpr std::array<Ops, 8> kApp{
    "name",           "version",           "identifier",      "shell_version",
    "installer_type", "register_listener", "remove_listener", "supports_multiple_windows"};
constexpr std::array<Ops, 4> kEvent{"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<Ops, 5> kImage{"new", "from_bytes", "from_path", "rgba", "size"};
constexpr std::array<Ops, 22> kMenu{"new",
                                    "create_default",
                                    "append",
                                    "prepend",
                                    "insert",
                                    "remove",
                                    "remove_at",
                                    "items",
                                    "get",
                                    "popup",
                                    "text",
                                    "set_text",
                                    "set_icon",
                                    "set_accelerator",
                                    "is_checked",
                                    "set_checked",
                                    "is_enabled",
                                    "set_enabled",
                                    "set_as_app_menu",
                                    "set_as_window_menu",
                                    "set_as_help_menu_for_macos",
                                    "set_as_windows_menu_for_macos"};
constexpr std::array<Ops, 8> kPath{"resolve_directory", "resolve", "normalize", "join",
                                   "dirname",           "extname", "basename",  "is_absolute"};
constexpr std::array<Ops, 1> kResources{"close"};
constexpr std::array<Ops, 12> kTray{"new",
                                    "get_by_id",
                                    "remove_by_id",
                                    "set_icon",
                                    "set_icon_as_template",
                                    "set_icon_with_as_template",
                                    "set_menu",
                                    "set_show_menu_on_left_click",
                                    "set_temp_dir_path",
                                    "set_title",
                                    "set_tooltip",
                                    "set_visible"};
constexpr std::array<Ops, 4> kWebview{"get_all_webviews", "webview_position", "webview_size",
                                      "internal_toggle_devtools"};
constexpr std::array<Ops, 28> kWindow{
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title"};
constexpr std::array<Ops, 3> kDialog{"message", "open", "save"};
constexpr std::array<Ops, 7> kFs{"exists",
                                 "mkdir",
                                 "read_dir",
                                 "read_file",
                                 "read_text_file",
                                 "read_text_file_lines",
                                 "read_text_file_lines_next"};
constexpr std::array<Ops, 2> kProcess{"exit", "restart"};
constexpr std::array<Ops, 1> kShell{"open"};

// A family's array grants nothing until it has a row here. The rows hold spans, not copies, which
// is sound because the arrays live as long as the program.
constexpr std::array<GrantedFamily, 13> kGranted{{
    {"app", kApp},
    {"event", kEvent},
    {"image", kImage},
    {"menu", kMenu},
    {"path", kPath},
    {"resources", kResources},
    {"tray", kTray},
    {"webview", kWebview},
    {"window", kWindow},
    {"dialog", kDialog},
    {"fs", kFs},
    {"process", kProcess},
    {"shell", kShell},
}};

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

// The span refers to the static table, so the caller may keep it for as long as it likes.
std::span<const GrantedFamily> granted_operations() {
    return kGranted;
}

Permission check_permission(std::string_view name, std::string_view window_label,
                            bool from_app_origin) {
    // Pages from anywhere but the app itself are granted nothing, not even the app's own
    // commands: those read and change servers and secrets.
    if (!from_app_origin) return Permission::Refused;
    // `substr` stops at the end of a short name, so this does not throw. The result comes before
    // the window label is looked at: an application command is accepted from a window with any
    // label, a shell operation only from `main`.
    if (name.substr(0, kPluginPrefix.size()) != kPluginPrefix) return Permission::AppCommand;
    if (window_label != "main") return Permission::Refused;
    name.remove_prefix(kPluginPrefix.size());
    const auto bar = name.find('|');
    // Only the first bar splits the name. "plugin:fs|read_file" gives family "fs" and operation
    // "read_file"; "plugin:fs|a|b" gives the operation "a|b", which no table holds.
    if (bar == std::string_view::npos) return Permission::Refused;
    const std::string_view family = name.substr(0, bar);
    const std::string_view operation = name.substr(bar + 1);
    for (const GrantedFamily& f : kGranted) {
        // Both comparisons are exact, with no wildcards or case folding. A family that matches
        // without the operation does not end the search, so two rows of one family would add up.
        if (f.family != family) continue;
        for (std::string_view op : f.operations) {
            if (op == operation) return Permission::Granted;
        }
    }
    return Permission::Refused;
}

}  // namespace vc::shell
