/*
 * Builds the main window from its configuration: the GTK window with its limits and hints, the web
 * view tied to the given context and content manager, and the box between them. Nothing is shown
 * here; the caller gets the three pointers and shows the window when it is ready. The hints are
 * set first because some of them, such as the position and the focus on mapping, count when the
 * window first appears.
 */
#include "shell/gtk/main_window.hpp"

namespace velquor::shell::gtk {
namespace {

void set_icon(GtkWindow* window, const config::WindowIcon& icon) {
    // Four bytes a pixel: 32 by 32 needs 4096. Any other size would let GTK read past the end of
    // the pixels, so such an icon is left out. The cast makes the product a size_t before it can
    // overflow.
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.width == 0) return;
    // Copies nothing: the pixbuf reads icon.rgba in place, so those pixels must live as long as
    // the window uses the icon.
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
}

// A side without a limit gets a value that does not bind: a min_width of 400 alone becomes 400 by
// 0, a max_width of 900 alone 900 by G_MAXSHORT. The mask tells GTK which pairs to read.
void set_size_limits(GtkWindow* window, const config::WindowConfig& s) {
    GdkGeometry limits{};
    int mask = 0;
    if (s.min_width || s.min_height) {
        limits.min_width = static_cast<int>(s.min_width.value_or(0));
        limits.min_height = static_cast<int>(s.min_height.value_or(0));
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (s.max_width || s.max_height) {
        limits.max_width = static_cast<int>(s.max_width.value_or(G_MAXSHORT));
        limits.max_height = static_cast<int>(s.max_height.value_or(G_MAXSHORT));
        mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask) gtk_window_set_geometry_hints(window, nullptr, &limits, static_cast<GdkWindowHints>(mask));
}

}  // namespace

MainWindow make_main_window(const config::WindowConfig& s, const config::WindowIcon& icon,
                            WebKitWebContext* context, WebKitUserContentManager* content) {
    MainWindow w;
    w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w.window, s.title.c_str());
    gtk_window_set_default_size(w.window, static_cast<int>(s.width), static_cast<int>(s.height));
    set_size_limits(w.window, s);
    gtk_window_set_resizable(w.window, s.resizable);
    gtk_window_set_decorated(w.window, s.decorations);
    gtk_window_set_deletable(w.window, s.closable);
    gtk_window_set_keep_above(w.window, s.always_on_top);
    gtk_window_set_keep_below(w.window, s.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(w.window, s.skip_taskbar);
    gtk_window_set_accept_focus(w.window, s.focusable);
    gtk_window_set_focus_on_map(w.window, s.focus);
    // A position needs both coordinates; with only one of them, it is ignored and `center`
    // decides.
    if (s.x && s.y) gtk_window_move(w.window, static_cast<int>(*s.x), static_cast<int>(*s.y));
    else if (s.center) gtk_window_set_position(w.window, GTK_WIN_POS_CENTER);
    set_icon(w.window, icon);

    // Context and content manager can be given only while the view is constructed, hence
    // g_object_new with both.
    w.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    if (s.user_agent) webkit_settings_set_user_agent(settings, s.user_agent->c_str());
    webkit_settings_set_enable_developer_extras(settings, s.devtools);
    webkit_settings_set_enable_javascript(settings, !s.javascript_disabled);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    w.column = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    // Packed from the end and expanding, so whatever is packed at the column's start lies above
    // the view, which takes the height left over.
    gtk_box_pack_end(w.column, GTK_WIDGET(w.view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.column));

    // The default size set above remains the one the window returns to when it leaves these
    // states.
    if (s.maximized) gtk_window_maximize(w.window);
    if (s.fullscreen) gtk_window_fullscreen(w.window);
    return w;
}

}  // namespace velquor::shell::gtk
