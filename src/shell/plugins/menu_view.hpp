#pragma once
// What the menu commands ask of the door that shows menus (on its main
// thread), and what the door reports back when the user picks an item.
#include <memory>
#include <optional>
#include <string_view>

#include "shell/app_handle.hpp"
#include "shell/plugins/menu_items.hpp"

namespace velquor::shell::plugins {

struct MenuPoint {
    double x = 0, y = 0;  // from the window's top-left corner
    bool physical = false;  // device pixels rather than logical ones
};

class MenuView {
public:
    virtual ~MenuView() = default;

    // Throws velquor::Error "window not found: <label>" for another window.
    virtual void require_window(std::string_view label) const = 0;
    // Shows the menu as a popup at `at`, or at the pointer when none is given.
    virtual void popup(std::shared_ptr<MenuItem> menu, std::optional<MenuPoint> at) = 0;
    // Shows the menu as the window's menu bar; null takes the bar away.
    virtual void set_window_menu(std::shared_ptr<MenuItem> menu) = 0;
    // Some item changed or moved: whatever is shown is built again.
    virtual void changed() = 0;
};

// The user picked `item`: a check item turns over, and the item's id goes to
// the page's event named at its creation.
void report_menu_activation(const AppHandle& app, MenuItem& item, bool now_checked);

}  // namespace velquor::shell::plugins
