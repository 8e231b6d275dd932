#pragma once
// Internal to the window door: the GTK window and its web view, made from
// the window settings of the built-in configuration.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/window_config.hpp"
#include "config/window_icon.hpp"

namespace velquor::shell::gtk {

struct MainWindow {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkBox* column = nullptr;  // the menu bar, when the page sets one, above the web view
};

// Title, size, minimum and maximum size, position, resizing, decorations,
// icon; the web view, in `context`, with the user agent and developer tools
// as configured. Nothing is shown yet.
MainWindow make_main_window(const config::WindowConfig& settings, const config::WindowIcon& icon,
                            WebKitWebContext* context, WebKitUserContentManager* content);

}  // namespace velquor::shell::gtk
