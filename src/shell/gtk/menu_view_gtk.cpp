/*
 * Turns trees of menu items into GTK widgets for popups, for the window's menu bar and, through
 * build_menu, for others that show menus. build_menu, fill and build_item call one another, so
 * submenus nest to the depth of the tree. A chosen predefined item acts on the window, the web
 * view or the door directly; the others go to report_menu_activation. Bar widgets are not edited
 * in place: changed() queues one idle callback, which rebuilds the bar and then runs the
 * listeners. An open popup stays in popups_ until popup_done or the destructor takes it out.
 */
#include "shell/gtk/menu_view_gtk.hpp"

#include <string>
#include <utility>

#include "util/error.hpp"

namespace velquor::shell::gtk {

using plugins::MenuItem;
using plugins::MenuKind;
using plugins::Predefined;

// What an item's "activate" handler needs, owned by the signal connection. The item is held
// weakly, so a widget still on screen does not keep an item alive that the tree has dropped.
struct GtkMenuView::Activation {
    GtkMenuView* view;
    std::weak_ptr<MenuItem> item;
};

namespace {

// Runs when the signal's closure is finalized, which is why the handler itself never deletes its
// data.
void free_activation(gpointer data, GClosure*) { delete static_cast<GtkMenuView::Activation*>(data); }

// The pointer leads into the JSON value's own string, so it is good only while `about` lives and
// is unchanged. A missing key and a value that is not a string both give null.
const char* text_or_null(const json::Value& about, std::string_view key) {
    const json::Value* v = about.find(key);
    return v && v->is_string() ? v->as_string().c_str() : nullptr;
}

// The state is read from the GDK window, so a window that has none yet counts as not fullscreen
// and is asked to become so.
void toggle_fullscreen(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(window);
    else gtk_window_fullscreen(window);
}

void edit(WebKitWebView* view, const char* command) {
    if (view) webkit_web_view_execute_editing_command(view, command);
}

// Gives the caller a reference to an image at the theme's menu icon size. The pixels are taken as
// 8-bit RGBA with no padding between rows: a 32 by 32 image has rows of 128 bytes and 4096 bytes
// in all.
GdkPixbuf* pixbuf_of(const plugins::Image& image) {
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* full = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
    // The pixbuf keeps its own reference to the bytes, so this one can go at once.
    g_bytes_unref(bytes);
    int w = 16, h = 16;
    gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &w, &h);
    // An image already of the right size is returned as it is, with the one reference; otherwise
    // the full-size one is released once its scaled copy exists.
    if (static_cast<int>(image.width) == w && static_cast<int>(image.height) == h) return full;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, w, h, GDK_INTERP_BILINEAR);
    g_object_unref(full);
    return scaled;
}

void add_accelerator(GtkWidget* item, GtkWidget* label, const plugins::Accelerator& a, GtkAccelGroup* group) {
    // Keyval names are words for punctuation: "," is named "comma", so a lone character that is
    // not a letter or digit is looked up by its code point. "a", "5" and "F5" are their own names
    // and go by name.
    guint key = a.key.size() == 1 && !g_ascii_isalnum(a.key[0]) ? gdk_unicode_to_keyval(static_cast<guchar>(a.key[0]))
                                                                   : gdk_keyval_from_name(a.key.c_str());
    // A key GDK does not know leaves the item without a shortcut; the item itself still works.
    if (key == GDK_KEY_VoidSymbol || key == 0) return;
    auto mods = static_cast<GdkModifierType>((a.ctrl ? GDK_CONTROL_MASK : 0) | (a.shift ? GDK_SHIFT_MASK : 0) |
                                             (a.alt ? GDK_MOD1_MASK : 0) | (a.super ? GDK_SUPER_MASK : 0));
    // Writes the shortcut beside the text. This is separate from the binding below, so a menu
    // built without a group still shows its shortcuts.
    if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    if (group) gtk_widget_add_accelerator(item, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
}

}  // namespace

GtkMenuView::GtkMenuView(AppHandle app, const WindowRef* ref, plugins::DoorControl* door)
    : app_(std::move(app)), ref_(ref), door_(door) {}

GtkMenuView::~GtkMenuView() {
    // A queued rebuild carries a bare pointer to this view and would run after it is gone.
    if (rebuild_source_) g_source_remove(rebuild_source_);
    // A popup still open closes as it is destroyed and says so through
    // "deactivate", which would reach popup_done for a view that is going and
    // change the set being walked: the handler goes first. The view holds a
    // reference of its own to each, so one its window has already taken down
    // is still there to destroy and release.
    for (GtkWidget* menu : std::exchange(popups_, {})) {
        g_signal_handlers_disconnect_by_data(menu, this);
        gtk_widget_destroy(menu);
        g_object_unref(menu);
    }
    if (bar_) gtk_widget_destroy(bar_);
    // The group is detached from the window before the view gives up its own reference; a window
    // already gone has nothing to detach from.
    if (bar_accelerators_) {
        if (ref_->window) gtk_window_remove_accel_group(ref_->window, bar_accelerators_);
        g_object_unref(bar_accelerators_);
    }
}

// There is one window, so a label is valid only if it is that window's and the window is open;
// anything else throws.
void GtkMenuView::require_window(std::string_view label) const {
    if (!ref_->open() || label != ref_->config.label) throw Error("window not found: " + std::string(label));
}

// Builds the widget for one item, in three steps: the kind picks the widget, then the state and
// shortcut common to all are set, then the activation is connected. Separators leave early, as
// they need neither of the last two. The result is a floating reference that the menu shell takes
// over when it is appended.
GtkWidget* GtkMenuView::build_item(const std::shared_ptr<MenuItem>& item, GtkAccelGroup* accelerators) {
    GtkWidget* widget = nullptr;
    GtkWidget* label = nullptr;
    switch (item->kind) {
        case MenuKind::Menu:
            // A whole menu is not an entry of another; fill skips the null.
            return nullptr;
        case MenuKind::Predefined:
            if (item->predefined == Predefined::Separator) return gtk_separator_menu_item_new();
            widget = gtk_menu_item_new_with_label(item->text.c_str());
            // Keeps the item hidden when the finished menu is shown with gtk_widget_show_all,
            // while it still holds its place in the menu.
            if (item->predefined == Predefined::MacOnly) gtk_widget_set_no_show_all(widget, TRUE);
            break;
        case MenuKind::Check:
            widget = gtk_check_menu_item_new_with_label(item->text.c_str());
            // Must come before "activate" is connected below: setting a check item active emits
            // that signal, and building a checked item would otherwise be reported as a click.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->checked);
            break;
        // The item is made without a label, so that an icon and the text can share a row inside
        // it. The text has to be an accelerator label made by hand, tied to the item whose
        // shortcut it shows.
        case MenuKind::Icon: {
            widget = gtk_menu_item_new();
            GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            if (item->icon) {
                GdkPixbuf* pixbuf = pixbuf_of(*item->icon);
                gtk_container_add(GTK_CONTAINER(row), gtk_image_new_from_pixbuf(pixbuf));
                g_object_unref(pixbuf);
            }
            label = gtk_accel_label_new(item->text.c_str());
            gtk_label_set_xalign(GTK_LABEL(label), 0);
            gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), widget);
            gtk_box_pack_end(GTK_BOX(row), label, TRUE, TRUE, 0);
            gtk_container_add(GTK_CONTAINER(widget), row);
            break;
        }
        case MenuKind::Submenu:
        case MenuKind::MenuItem:
            widget = gtk_menu_item_new_with_label(item->text.c_str());
            break;
    }
    // For items made with a label, the only child is that label. An icon item's child is the row,
    // which is why its label was noted above.
    if (!label) label = gtk_bin_get_child(GTK_BIN(widget));
    gtk_widget_set_sensitive(widget, item->enabled);
    if (item->accelerator) add_accelerator(widget, label, *item->accelerator, accelerators);
    // A submenu gets its children and returns before the connection below, so opening it is not
    // reported as an activation. The same accelerator group is passed down, which makes shortcuts
    // of nested items work from the bar.
    if (item->kind == MenuKind::Submenu) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(*item, accelerators));
        return widget;
    }
    // The Activation is freed together with the connection, and so with the widget. Its view
    // pointer is bare: the view must outlive the widgets it builds.
    g_signal_connect_data(widget, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer data) {
                              auto* a = static_cast<Activation*>(data);
                              auto item = a->item.lock();
                              // The item was dropped from the tree after this widget was built, so
                              // there is nothing left to act for or report.
                              if (!item) return;
                              if (item->kind == MenuKind::Predefined) {
                                  const WindowRef& ref = *a->view->ref_;
                                  switch (item->predefined) {
                                      case Predefined::Copy: edit(ref.view, WEBKIT_EDITING_COMMAND_COPY); break;
                                      case Predefined::Cut: edit(ref.view, WEBKIT_EDITING_COMMAND_CUT); break;
                                      case Predefined::Paste: edit(ref.view, WEBKIT_EDITING_COMMAND_PASTE); break;
                                      case Predefined::SelectAll: edit(ref.view, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
                                      case Predefined::Undo: edit(ref.view, WEBKIT_EDITING_COMMAND_UNDO); break;
                                      case Predefined::Redo: edit(ref.view, WEBKIT_EDITING_COMMAND_REDO); break;
                                      case Predefined::Minimize:
                                          if (ref.window) gtk_window_iconify(ref.window);
                                          break;
                                      case Predefined::Maximize:
                                          // Acts as a toggle: a maximized window goes back to its
                                          // former size.
                                          if (ref.window && gtk_window_is_maximized(ref.window)) gtk_window_unmaximize(ref.window);
                                          else if (ref.window) gtk_window_maximize(ref.window);
                                          break;
                                      case Predefined::Fullscreen:
                                          if (ref.window) toggle_fullscreen(ref.window);
                                          break;
                                      // The only window: closing it ends the app, as its close button does.
                                      case Predefined::CloseWindow:
                                      case Predefined::Quit: a->view->door_->request_exit(0); break;
                                      case Predefined::About: {
                                          const char* name = text_or_null(item->about, "name");
                                          // Null is allowed as a value here and leaves that field
                                          // out of the dialog; only a null where a property name
                                          // is due ends the list. The name alone has a fallback,
                                          // the window's title.
                                          gtk_show_about_dialog(ref.window, "program-name",
                                                                name ? name : gtk_window_get_title(ref.window),
                                                                "version", text_or_null(item->about, "version"),
                                                                "comments", text_or_null(item->about, "comments"),
                                                                "copyright", text_or_null(item->about, "copyright"),
                                                                "website", text_or_null(item->about, "website"),
                                                                nullptr);
                                          break;
                                      }
                                      case Predefined::Separator:
                                      case Predefined::MacOnly: break;
                                  }
                                  return;
                              }
                              // GTK flips a check item before connected handlers run, so this is
                              // the new state: clicking an item that was checked reports false.
                              // Items of other kinds report false.
                              bool checked = GTK_IS_CHECK_MENU_ITEM(w) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
                              plugins::report_menu_activation(a->view->app_, *item, checked);
                          }),
                          new Activation{this, item}, free_activation, GConnectFlags(0));
    return widget;
}

void GtkMenuView::fill(GtkMenuShell* shell, const MenuItem& menu, GtkAccelGroup* accelerators) {
    for (const auto& child : menu.children)
        if (GtkWidget* w = build_item(child, accelerators)) gtk_menu_shell_append(shell, w);
}

// With a group, the menu's shortcuts are live in whatever window the group is added to. With null
// they are only displayed.
GtkWidget* GtkMenuView::build_menu(const MenuItem& menu, GtkAccelGroup* accelerators) {
    GtkWidget* shell = gtk_menu_new();
    if (accelerators) gtk_menu_set_accel_group(GTK_MENU(shell), accelerators);
    fill(GTK_MENU_SHELL(shell), menu, accelerators);
    return shell;
}

void GtkMenuView::popup_done(GtkMenuShell* menu, gpointer self) {
    // The item's activation comes after the menu closes; the menu goes at
    // the next turn.
    auto* view = static_cast<GtkMenuView*>(self);
    // Destroying the menu can emit "deactivate" again, so the handler is removed before the
    // destruction is queued.
    g_signal_handlers_disconnect_by_data(menu, self);
    g_idle_add(+[](gpointer m) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(m));
        g_object_unref(m);
        return G_SOURCE_REMOVE;
    }, g_object_ref(menu));
    if (view->popups_.erase(GTK_WIDGET(menu))) g_object_unref(menu);  // the idle's reference keeps it
}

// Shows a menu at a point given relative to the window or, without one, at the pointer. Throws
// when the window has no GDK window to place it against.
void GtkMenuView::popup(std::shared_ptr<MenuItem> menu, std::optional<plugins::MenuPoint> at) {
    GdkWindow* gdk = ref_->window ? gtk_widget_get_window(GTK_WIDGET(ref_->window)) : nullptr;
    if (!gdk) throw Error("the window is not shown");
    // This rectangle stays at the window's top left corner if no point is given and no pointer is
    // found.
    GdkRectangle rect{0, 0, 1, 1};
    if (at) {
        // GTK places things in logical pixels, so a physical point is divided by the scale: x =
        // 300 on a display of scale 2 becomes 150. A logical point is used as it is.
        const int scale = at->physical ? gtk_widget_get_scale_factor(GTK_WIDGET(ref_->window)) : 1;
        rect.x = static_cast<int>(at->x / scale);
        rect.y = static_cast<int>(at->y / scale);
    } else if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk))) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat))
            gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
    }
    GtkWidget* shell = build_menu(*menu, nullptr);
    g_object_ref_sink(shell);  // the view's own reference, released when the menu goes
    gtk_menu_attach_to_widget(GTK_MENU(shell), GTK_WIDGET(ref_->window), nullptr);
    // Recorded before it is shown, so that popup_done finds it however soon the menu closes.
    popups_.insert(shell);
    g_signal_connect(shell, "deactivate", G_CALLBACK(popup_done), this);
    gtk_widget_show_all(shell);
    // Both anchors are the north-west corner, so the menu's top left corner lands on the point and
    // it opens down and to the right.
    gtk_menu_popup_at_rect(GTK_MENU(shell), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

// Takes down the old bar with its shortcuts and builds a new one from bar_menu_. Also serves to
// remove the bar, when the menu is null.
void GtkMenuView::rebuild_bar() {
    if (bar_) gtk_widget_destroy(bar_);
    bar_ = nullptr;
    // Each bar has a group of its own. Were the old one left on the window, shortcuts of removed
    // items would stay bound to it.
    if (bar_accelerators_) {
        gtk_window_remove_accel_group(ref_->window, bar_accelerators_);
        g_object_unref(bar_accelerators_);
        bar_accelerators_ = nullptr;
    }
    if (!bar_menu_ || !ref_->column) return;
    bar_accelerators_ = gtk_accel_group_new();
    // The window holds a reference of its own to the group; the view keeps the first one and
    // releases it at the next rebuild or at its end.
    gtk_window_add_accel_group(ref_->window, bar_accelerators_);
    bar_ = gtk_menu_bar_new();
    fill(GTK_MENU_SHELL(bar_), *bar_menu_, bar_accelerators_);
    gtk_box_pack_start(ref_->column, bar_, FALSE, FALSE, 0);
    gtk_widget_show_all(bar_);
}

void GtkMenuView::set_window_menu(std::shared_ptr<MenuItem> menu) {
    bar_menu_ = std::move(menu);
    rebuild_bar();
}

gboolean GtkMenuView::rebuild_later(gpointer self) {
    auto* view = static_cast<GtkMenuView*>(self);
    // Cleared first: a listener that calls changed() can then queue another turn, and the
    // destructor does not try to remove a source that has already ended.
    view->rebuild_source_ = 0;
    if (view->bar_menu_) view->rebuild_bar();
    // Listeners run even when there is no bar, as they may show menus of their own.
    for (auto& listener : view->listeners_) listener();
    return G_SOURCE_REMOVE;
}

void GtkMenuView::changed() {
    // Several edits in a row show once; a menu that is open is not torn
    // down from inside its own signal.
    if (!rebuild_source_) rebuild_source_ = g_idle_add(rebuild_later, this);
}

}  // namespace velquor::shell::gtk
