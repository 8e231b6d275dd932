#pragma once
// What the tray commands ask of the door that shows tray icons (on its main
// thread): one native icon per tray the front end makes.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/plugins/menu_items.hpp"

namespace velquor::shell::plugins {

// How long a new icon has to reach the desktop's tray. It gets `wait` to
// register by itself; then the door registers it `repairs` times at most,
// each given `wait` again, before the icon is given up.
struct TrayRegisterLimits {
    std::chrono::milliseconds wait{2000};
    unsigned repairs = 3;
};

// How an icon's registration ended: `why` says what failed when it did not.
struct TrayRegistered {
    bool registered = false;
    std::string why;
};

class TrayNative {
public:
    virtual ~TrayNative() = default;  // the icon leaves the tray
    virtual void set_icon_file(const std::filesystem::path& png) = 0;  // a PNG the desktop reads
    virtual void set_menu(std::shared_ptr<MenuItem> menu) = 0;         // null: an empty menu
    virtual void set_title(const std::string& title) = 0;
    virtual void set_visible(bool visible) = 0;
    // Watches the icon onto the desktop's tray; `done` is called once, on
    // the main thread, and never after the icon is gone.
    virtual void when_registered(const TrayRegisterLimits& limits, std::function<void(TrayRegistered)> done) = 0;
};

class TrayView {
public:
    virtual ~TrayView() = default;
    // A new icon, not shown until it has a picture. Throws velquor::Error.
    virtual std::unique_ptr<TrayNative> create(const std::string& id) = 0;
};

}  // namespace velquor::shell::plugins
