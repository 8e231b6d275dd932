#pragma once
// What the tray commands ask of the door that shows tray icons (on its main
// thread): one native icon per tray the front end makes.
#include <filesystem>
#include <memory>
#include <string>

#include "shell/plugins/menu_items.hpp"

namespace velquor::shell::plugins {

class TrayNative {
public:
    virtual ~TrayNative() = default;  // the icon leaves the tray
    virtual void set_icon_file(const std::filesystem::path& png) = 0;  // a PNG the desktop reads
    virtual void set_menu(std::shared_ptr<MenuItem> menu) = 0;         // null: an empty menu
    virtual void set_title(const std::string& title) = 0;
    virtual void set_visible(bool visible) = 0;
};

class TrayView {
public:
    virtual ~TrayView() = default;
    // A new icon, not shown until it has a picture. Throws velquor::Error.
    virtual std::unique_ptr<TrayNative> create(const std::string& id) = 0;
};

}  // namespace velquor::shell::plugins
