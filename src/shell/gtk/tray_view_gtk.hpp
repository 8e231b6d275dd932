#pragma once
// Internal to the window door: tray icons over the StatusNotifierItem
// protocol (libayatana-appindicator), their menus built by the menu view.
#include "shell/gtk/menu_view_gtk.hpp"
#include "shell/plugins/tray_view.hpp"

namespace velquor::shell::gtk {

class GtkTrayView : public plugins::TrayView {
public:
    // `menus` must outlive the view and every icon it makes.
    explicit GtkTrayView(GtkMenuView* menus) : menus_(menus) {}
    std::unique_ptr<plugins::TrayNative> create(const std::string& id) override;

private:
    GtkMenuView* menus_;
};

}  // namespace velquor::shell::gtk
