/*
 * Lists, as constant tables, which plug-in commands the web page may call. Each plug-in has its
 * own array of command names, and one table pairs the plug-in's name with a span over that array.
 * A caller gets the table as a span, finds the plug-in and then looks for the command in its list.
 * Nothing is computed or allocated at run time, and what is missing from the tables is refused, so
 * a new front-end call needs an entry here first.
 */
#include "config/plugin_commands.hpp"

namespace velquor::config {
namespace {

// The order carries no meaning: "shell_version" stands after "version" here, so a lookup must scan
// the list and cannot use a binary search.
constexpr std::string_view kApp[] = {"bundle_type", "identifier", "name", "version", "shell_version"};
constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
// Being listed admits only the operation. Which files it may touch is a separate decision, made by
// the path scopes, so the writing and removing commands here still depend on those deny entries.
constexpr std::string_view kFs[] = {
    "copy_file", "create",    "exists", "fstat",          "ftruncate", "lstat",          "mkdir",
    "open",      "read",      "read_dir", "read_file",    "read_text_file", "read_text_file_lines",
    "read_text_file_lines_next", "remove", "rename", "seek", "size",  "stat",           "truncate",
    "unwatch",   "watch",     "write",  "write_file",     "write_text_file"};
// Names repeat between plug-ins, such as "new" in image, menu and tray or "size" in image and fs,
// so a command is identified only together with its plug-in.
constexpr std::string_view kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kMenu[] = {"append",
                                      "create_default",
                                      "get",
                                      "insert",
                                      "is_checked",
                                      "is_enabled",
                                      "items",
                                      "new",
                                      "popup",
                                      "prepend",
                                      "remove",
                                      "remove_at",
                                      "set_accelerator",
                                      "set_as_app_menu",
                                      "set_as_help_menu_for_nsapp",
                                      "set_as_window_menu",
                                      "set_as_windows_menu_for_nsapp",
                                      "set_checked",
                                      "set_enabled",
                                      "set_icon",
                                      "set_text",
                                      "text"};
constexpr std::string_view kPath[] = {"basename", "dirname", "extname", "is_absolute",
                                      "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kProcess[] = {"exit", "restart"};
constexpr std::string_view kResources[] = {"close"};
// The targets that "open" accepts are limited separately, by the rule in config/shell_open.hpp.
constexpr std::string_view kShell[] = {"open"};
constexpr std::string_view kSql[] = {"close", "execute", "load", "select"};
constexpr std::string_view kTray[] = {"get_by_id",         "new",         "remove_by_id",
                                      "set_icon",          "set_icon_as_template",
                                      "set_menu",          "set_show_menu_on_left_click",
                                      "set_temp_dir_path", "set_title",   "set_tooltip",
                                      "set_visible"};
// A combined command needs its own entry: "download" and "install" together would not admit
// "download_and_install".
constexpr std::string_view kUpdater[] = {"check", "download", "download_and_install", "install"};
constexpr std::string_view kWebview[] = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                         "webview_size"};
// Nearly all of these only read state. "internal_toggle_maximize" and "set_fullscreen" are the two
// that change the window, so a setter the front end starts to use, for example for the title, has
// to be added.
constexpr std::string_view kWindow[] = {"available_monitors",
                                        "current_monitor",
                                        "cursor_position",
                                        "get_all_windows",
                                        "inner_position",
                                        "inner_size",
                                        "internal_toggle_maximize",
                                        "is_always_on_top",
                                        "is_closable",
                                        "is_decorated",
                                        "is_enabled",
                                        "is_focused",
                                        "is_fullscreen",
                                        "is_maximizable",
                                        "is_maximized",
                                        "is_minimizable",
                                        "is_minimized",
                                        "is_resizable",
                                        "is_visible",
                                        "monitor_from_point",
                                        "outer_position",
                                        "outer_size",
                                        "primary_monitor",
                                        "scale_factor",
                                        "set_fullscreen",
                                        "theme",
                                        "title"};

// Ties each plug-in name to its array. The spans hold a pointer and a length taken from the
// array's type, so adding a command above needs no change here, while a new array has no effect
// until it gets a row. The arrays must stay at namespace scope, because the spans do not own them.
constexpr PluginCommands kAllowed[] = {
    {"app", kApp},         {"event", kEvent},   {"fs", kFs},           {"image", kImage},
    {"menu", kMenu},       {"path", kPath},     {"process", kProcess}, {"resources", kResources},
    {"shell", kShell},     {"sql", kSql},       {"tray", kTray},       {"updater", kUpdater},
    {"webview", kWebview}, {"window", kWindow},
};

}  // namespace

// The returned span points into static storage, so it stays valid for the whole run and may be
// kept or read from several threads.
std::span<const PluginCommands> allowed_plugin_commands() { return kAllowed; }

}  // namespace velquor::config
