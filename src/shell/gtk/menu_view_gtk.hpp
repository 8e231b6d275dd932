#pragma once
// Internal to the window door: menus of the menu plug-in as GTK menus, built
// afresh from the item tree each time one is shown (popups, the menu bar,
// the tray's menu). Main thread only.
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/gtk/window_ref.hpp"
#include "shell/plugins/door_control.hpp"
#include "shell/plugins/menu_view.hpp"

namespace velquor::shell::gtk {

class GtkMenuView : public plugins::MenuView {
public:
    // `ref` and `door` must outlive the view.
    GtkMenuView(AppHandle app, const WindowRef* ref, plugins::DoorControl* door);
    ~GtkMenuView() override;
    GtkMenuView(const GtkMenuView&) = delete;
    GtkMenuView& operator=(const GtkMenuView&) = delete;

    void require_window(std::string_view label) const override;
    void popup(std::shared_ptr<plugins::MenuItem> menu, std::optional<plugins::MenuPoint> at) override;
    void set_window_menu(std::shared_ptr<plugins::MenuItem> menu) override;
    void changed() override;

    // A new GtkMenu (floating reference) with the menu's items, wired to
    // report activations.
    GtkWidget* build_menu(const plugins::MenuItem& menu, GtkAccelGroup* accelerators);
    // Called at the next turn after any change, for others that show menus.
    void on_change(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

    struct Activation;

private:
    void fill(GtkMenuShell* shell, const plugins::MenuItem& menu, GtkAccelGroup* accelerators);
    GtkWidget* build_item(const std::shared_ptr<plugins::MenuItem>& item, GtkAccelGroup* accelerators);
    void rebuild_bar();
    static gboolean rebuild_later(gpointer self);
    static void popup_done(GtkMenuShell* menu, gpointer self);

    AppHandle app_;
    const WindowRef* ref_;
    plugins::DoorControl* door_;
    std::shared_ptr<plugins::MenuItem> bar_menu_;
    GtkWidget* bar_ = nullptr;
    GtkAccelGroup* bar_accelerators_ = nullptr;
    std::set<GtkWidget*> popups_;
    std::vector<std::function<void()>> listeners_;
    guint rebuild_source_ = 0;
};

}  // namespace velquor::shell::gtk
