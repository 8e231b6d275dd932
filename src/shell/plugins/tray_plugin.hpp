#pragma once
// The tray plug-in: icons in the desktop's tray (StatusNotifierItem), made
// only when the front end asks, each a resource.
//
//   new {options: {id, icon: image rid, menu: [rid, kind], title, tooltip,
//        tempDirPath, iconAsTemplate, menuOnLeftClick}}       -> [rid, id]
//   get_by_id {id} -> rid | null, remove_by_id {id}
//   set_icon {rid, icon}, set_menu {rid, menu}, set_title {rid, title},
//   set_visible {rid, visible}, set_temp_dir_path {rid, path}
//   set_tooltip, set_icon_as_template, set_show_menu_on_left_click: accepted,
//   no effect (the tray protocol has no tooltip, template icons or left
//   clicks of its own here)
// A desktop without a tray host fails `new` with "no system tray: …". `new`
// answers once the desktop's tray has the icon (TrayRegisterLimits, from the
// app's state when it has one); an icon it never takes is closed and fails
// `new` with "the tray icon did not register with the desktop's tray: …".
#include <functional>
#include <memory>

#include "shell/plugins/plugin.hpp"
#include "shell/plugins/resource_table.hpp"
#include "shell/plugins/tray_view.hpp"

namespace velquor::shell::plugins {

struct TrayOptions {
    // Throws when no host shows tray icons; require_tray_host by default.
    std::function<void()> require_host;
};

// `view` must outlive the plug-in host.
Plugin tray_plugin(std::shared_ptr<ResourceTable> resources, TrayView* view, TrayOptions options = {});

}  // namespace velquor::shell::plugins
