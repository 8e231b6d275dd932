#pragma once
// Internal to the window door: the one window and its web view, as the
// window and web-view commands reach them (on the main thread).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "config/window_config.hpp"

namespace velquor::shell::gtk {

struct WindowRef {
    config::WindowConfig config;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkBox* column = nullptr;  // holds the menu bar and the web view

    bool open() const { return window != nullptr; }
};

}  // namespace velquor::shell::gtk
