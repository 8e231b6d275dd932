/*
 * Holds the main window's settings as plain data with a default for each field. A default value
 * already has its label and page, but its title is empty and its size is 0 by 0, so whoever builds
 * the configuration has to fill those in.
 */
#pragma once
// The settings of the one window, "main", that the shell creates at start-up.
#include <optional>
#include <string>
#include <string_view>

namespace velquor::config {

inline constexpr std::string_view kMainWindowLabel = "main";

struct WindowConfig {
    // Braces are needed because a string is built from a string_view only explicitly.
    std::string label{kMainWindowLabel};
    std::string url = "index.html";  // a page of the embedded front end
    std::string title;
    double width = 0;
    double height = 0;
    // An empty optional means that no limit was given, which differs from a limit of 0.
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    // Empty coordinates likewise mean no position was given, while 0 is a real one.
    std::optional<double> x;
    std::optional<double> y;
    bool center = false;
    bool devtools = false;
    std::optional<std::string> user_agent;

    bool create = true;
    bool drag_drop_enabled = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool focusable = true;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool allow_link_preview = true;

    bool fullscreen = false;
    bool transparent = false;
    bool maximized = false;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool incognito = false;  // storage is kept between runs
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    bool javascript_disabled = false;

    std::optional<std::string> theme;
    std::optional<std::string> background_color;
    std::optional<std::string> proxy_url;
    std::optional<std::string> parent;
};

}  // namespace velquor::config
