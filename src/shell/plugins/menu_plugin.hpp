#pragma once
// The menu plug-in: menus, submenus and items the front end builds as
// resources, shown by the door as popups or as the window's menu bar.
//
//   new {kind: "Menu"|"Submenu"|"MenuItem"|"Check"|"Icon"|"Predefined",
//        options: {id, text, enabled, checked, accelerator, icon: image rid,
//                  items: [[rid, kind]…], item: "Separator"|"Copy"|…|{"About": {…}}},
//        handler: event name}                       -> [rid, id]
//   append / prepend {rid, items}, insert {rid, items, position}
//   remove {rid, item: [rid, kind]}, remove_at {rid, position} -> [rid, id, kind] | null
//   items {rid} -> [[rid, id, kind]…], get {rid, id} -> [rid, id, kind] | null
//   text / set_text, is_enabled / set_enabled, is_checked / set_checked,
//   set_accelerator {accelerator}, set_icon {icon}
//   popup {rid, window, at: {x, y}}, set_as_window_menu {rid, window} -> previous [rid, id] | null
//   create_default -> [rid, id]
//   set_as_app_menu, set_as_help_menu_for_nsapp, set_as_windows_menu_for_nsapp: accepted, no effect
// An activation sends the item's id to the event `handler` named at `new`.
#include <memory>

#include "shell/plugins/menu_view.hpp"
#include "shell/plugins/plugin.hpp"
#include "shell/plugins/resource_table.hpp"

namespace velquor::shell::plugins {

// `view` must outlive the plug-in host.
Plugin menu_plugin(std::shared_ptr<ResourceTable> resources, MenuView* view);

}  // namespace velquor::shell::plugins
