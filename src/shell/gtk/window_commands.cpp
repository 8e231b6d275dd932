/*
 * Answers the page's questions about its window and web view, and carries out the few changes it
 * may ask for. Each command holds the WindowRef pointer it was built with and goes through
 * window_of, which checks the label before the handler reads GTK's live state or the stored
 * configuration. All run on the main thread, where GTK has to be used. GTK counts in logical
 * pixels, so sizes and positions are multiplied by an integer scale on the way out, and a point
 * from the page is divided on the way in.
 */
#include "shell/gtk/window_commands.hpp"

#include <string>

#include "shell/plugins/plugin_args.hpp"
#include "util/error.hpp"

namespace velquor::shell::gtk {
namespace {

using plugins::arg;
using plugins::PluginCommand;
using plugins::PluginContext;
using plugins::PluginResult;
using plugins::RunOn;

// Without a label the command means the configured window; a label that is given must match it
// exactly. The error names the label asked for, or the configured one when none was given and the
// window is closed.
const WindowRef& window_of(const WindowRef* ref, const PluginContext& c, json::Object* args) {
    auto label = arg<std::optional<std::string>>(c, args, "label");
    if (!ref->open() || (label && *label != ref->config.label))
        throw Error("window not found: " + label.value_or(ref->config.label));
    return *ref;
}

int scale_of(const WindowRef& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }

// From logical to physical pixels: 800 by 600 at scale 2 is reported as 1600 by 1200.
json::Value size_json(int width, int height, int scale) {
    return json::Object{{"width", width * scale}, {"height", height * scale}};
}

json::Value position_json(int x, int y, int scale) { return json::Object{{"x", x * scale}, {"y", y * scale}}; }

// A window that is not realized has no GdkWindow; it then counts as having no state flags, so it
// is neither minimized nor fullscreen.
GdkWindowState state_of(const WindowRef& w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

json::Value monitor_json(GdkMonitor* monitor) {
    if (!monitor) return json::Value();
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    // The monitor's own scale is used, not the window's: a monitor at logical x 1920 with scale 2
    // is reported at x 3840.
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return json::Object{
        {"name", model ? json::Value(model) : json::Value()},
        {"size", size_json(geometry.width, geometry.height, scale)},
        {"position", position_json(geometry.x, geometry.y, scale)},
        {"scaleFactor", static_cast<double>(scale)},
        {"workArea", json::Object{{"position", position_json(work.x, work.y, scale)},
                                  {"size", size_json(work.width, work.height, scale)}}},
    };
}

GdkDisplay* display_of(const WindowRef& w) { return gtk_widget_get_display(GTK_WIDGET(w.window)); }

// A command that only reads the window.
template <class F>
PluginCommand query(std::string name, const WindowRef* ref, F read) {
    // The lambda keeps the pointer, not a copy of the WindowRef, so each call sees the window as
    // it is at that moment, and a command can be registered before the window exists.
    return {std::move(name), RunOn::MainThread, [ref, read](PluginContext& c, json::Object* args) {
                return PluginResult(json::Value(read(window_of(ref, c, args))));
            }};
}

}  // namespace

plugins::Plugin window_commands(const WindowRef* ref) {
    plugins::Plugin p{"window", {}, {}};
    auto& cmds = p.commands;
    cmds.push_back(query("title", ref, [](const WindowRef& w) { return std::string(gtk_window_get_title(w.window)); }));
    cmds.push_back(query("inner_size", ref, [](const WindowRef& w) {
        int width = 0, height = 0;
        gtk_window_get_size(w.window, &width, &height);
        return size_json(width, height, scale_of(w));
    }));
    // The frame extents take in the window manager's title bar and borders, which inner_size
    // leaves out. Before the window is realized the rectangle stays zero, so the answer is 0 by 0.
    cmds.push_back(query("outer_size", ref, [](const WindowRef& w) {
        GdkRectangle frame{};
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window))) gdk_window_get_frame_extents(gdk, &frame);
        return size_json(frame.width, frame.height, scale_of(w));
    }));
    cmds.push_back(query("inner_position", ref, [](const WindowRef& w) {
        int x = 0, y = 0;
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window))) gdk_window_get_origin(gdk, &x, &y);
        return position_json(x, y, scale_of(w));
    }));
    cmds.push_back(query("outer_position", ref, [](const WindowRef& w) {
        GdkRectangle frame{};
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window))) gdk_window_get_frame_extents(gdk, &frame);
        return position_json(frame.x, frame.y, scale_of(w));
    }));
    cmds.push_back(query("scale_factor", ref, [](const WindowRef& w) { return static_cast<double>(scale_of(w)); }));
    cmds.push_back(query("is_focused", ref, [](const WindowRef& w) { return bool(gtk_window_is_active(w.window)); }));
    cmds.push_back(query("is_minimized", ref,
                         [](const WindowRef& w) { return (state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; }));
    cmds.push_back(query("is_maximized", ref, [](const WindowRef& w) { return bool(gtk_window_is_maximized(w.window)); }));
    cmds.push_back(query("is_fullscreen", ref,
                         [](const WindowRef& w) { return (state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }));
    cmds.push_back(query("is_visible", ref, [](const WindowRef& w) { return bool(gtk_widget_get_visible(GTK_WIDGET(w.window))); }));
    cmds.push_back(query("is_resizable", ref, [](const WindowRef& w) { return bool(gtk_window_get_resizable(w.window)); }));
    cmds.push_back(query("is_decorated", ref, [](const WindowRef& w) { return bool(gtk_window_get_decorated(w.window)); }));
    cmds.push_back(query("is_closable", ref, [](const WindowRef& w) { return bool(gtk_window_get_deletable(w.window)); }));
    cmds.push_back(query("is_enabled", ref, [](const WindowRef& w) { return bool(gtk_widget_is_sensitive(GTK_WIDGET(w.window))); }));
    // This and the next two answer from the stored configuration, not from GTK: code that changes
    // these properties on the live window must update the configuration too, or the answers go
    // stale.
    cmds.push_back(query("is_maximizable", ref, [](const WindowRef& w) { return w.config.maximizable; }));
    cmds.push_back(query("is_minimizable", ref, [](const WindowRef& w) { return w.config.minimizable; }));
    cmds.push_back(query("is_always_on_top", ref, [](const WindowRef& w) { return w.config.always_on_top; }));
    // Either sign is enough: a theme called "Adwaita-dark" gives dark with the preference off, and
    // "Adwaita" gives dark with the preference on. g_object_get hands over a copy of the name, so
    // it is freed after the test.
    cmds.push_back(query("theme", ref, [](const WindowRef& w) {
        gboolean dark = FALSE;
        gchar* name = nullptr;
        g_object_get(gtk_widget_get_settings(GTK_WIDGET(w.window)), "gtk-application-prefer-dark-theme", &dark,
                     "gtk-theme-name", &name, nullptr);
        bool is_dark = dark || (name && g_str_has_suffix(name, "-dark"));
        g_free(name);
        return std::string(is_dark ? "dark" : "light");
    }));
    cmds.push_back(query("current_monitor", ref, [](const WindowRef& w) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        return gdk ? monitor_json(gdk_display_get_monitor_at_window(display_of(w), gdk)) : json::Value();
    }));
    cmds.push_back(query("primary_monitor", ref, [](const WindowRef& w) {
        GdkDisplay* display = display_of(w);
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        // A display may name no primary monitor; its first one then stands in. With no monitors at
        // all the pointer stays null and the answer is an empty value.
        if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
        return monitor_json(primary);
    }));
    cmds.push_back(query("available_monitors", ref, [](const WindowRef& w) {
        GdkDisplay* display = display_of(w);
        json::Array all;
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
            all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return json::Value(std::move(all));
    }));
    cmds.push_back({"monitor_from_point", RunOn::MainThread, [ref](PluginContext& c, json::Object* args) {
                        const WindowRef& w = window_of(ref, c, args);
                        auto x = arg<std::int64_t>(c, args, "x");
                        auto y = arg<std::int64_t>(c, args, "y");
                        // The page sends physical pixels and GDK wants logical ones. The division
                        // drops the fraction: x 3001 at scale 2 becomes 1500. For a point outside
                        // every monitor GDK picks a nearby one.
                        int scale = scale_of(w);
                        GdkMonitor* m = gdk_display_get_monitor_at_point(display_of(w), static_cast<int>(x / scale),
                                                                         static_cast<int>(y / scale));
                        return PluginResult(monitor_json(m));
                    }});
    // Without a seat or a pointer device the answer is 0, 0 and not an error.
    cmds.push_back(query("cursor_position", ref, [](const WindowRef& w) {
        int x = 0, y = 0;
        if (GdkSeat* seat = gdk_display_get_default_seat(display_of(w)))
            if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) gdk_device_get_position(pointer, nullptr, &x, &y);
        return position_json(x, y, scale_of(w));
    }));
    cmds.push_back(query("get_all_windows", ref, [](const WindowRef& w) {
        json::Array labels;
        labels.emplace_back(w.config.label);
        return json::Value(std::move(labels));
    }));
    // GTK passes the wish to the window manager and does not wait for it, so is_fullscreen may
    // still give the old answer right after this command.
    cmds.push_back({"set_fullscreen", RunOn::MainThread, [ref](PluginContext& c, json::Object* args) {
                        const WindowRef& w = window_of(ref, c, args);
                        if (arg<bool>(c, args, "value")) gtk_window_fullscreen(w.window);
                        else gtk_window_unfullscreen(w.window);
                        return PluginResult(json::Value());
                    }});
    cmds.push_back({"internal_toggle_maximize", RunOn::MainThread, [ref](PluginContext& c, json::Object* args) {
                        const WindowRef& w = window_of(ref, c, args);
                        // A window configured as not resizable or not maximizable is left as it
                        // is, and the call still succeeds. Both values come from the
                        // configuration, while is_resizable asks GTK.
                        if (w.config.resizable && w.config.maximizable) {
                            if (gtk_window_is_maximized(w.window)) gtk_window_unmaximize(w.window);
                            else gtk_window_maximize(w.window);
                        }
                        return PluginResult(json::Value());
                    }});
    return p;
}

plugins::Plugin webview_commands(const WindowRef* ref) {
    plugins::Plugin p{"webview", {}, {}};
    p.commands.push_back(query("get_all_webviews", ref, [](const WindowRef& w) {
        json::Array views;
        views.emplace_back(json::Object{{"label", w.config.label}, {"windowLabel", w.config.label}});
        return json::Value(std::move(views));
    }));
    p.commands.push_back(query("webview_position", ref, [](const WindowRef& w) {
        // The allocation is counted inside the window, not from the screen's corner, so whatever
        // is laid out above the view shows up in y.
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
        return position_json(a.x, a.y, scale_of(w));
    }));
    p.commands.push_back(query("webview_size", ref, [](const WindowRef& w) {
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
        return size_json(a.width, a.height, scale_of(w));
    }));
    p.commands.push_back({"internal_toggle_devtools", RunOn::MainThread, [ref](PluginContext& c, json::Object* args) {
                              const WindowRef& w = window_of(ref, c, args);
                              if (!w.config.devtools) throw Error("the developer tools are off for this window");
                              WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.view);
                              // An inspector docked in the window counts as attached; one in a
                              // window of its own does not, but it has a web view. Testing both
                              // lets the command close it in either place.
                              if (webkit_web_inspector_is_attached(inspector) ||
                                  webkit_web_inspector_get_web_view(inspector))
                                  webkit_web_inspector_close(inspector);
                              else
                                  webkit_web_inspector_show(inspector);
                              return PluginResult(json::Value());
                          }});
    return p;
}

}  // namespace velquor::shell::gtk
