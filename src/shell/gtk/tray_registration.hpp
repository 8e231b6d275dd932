#pragma once
// Internal to the window door: seeing one tray icon onto the desktop's tray.
//
// The tray library registers its icon by itself, except when the desktop's
// tray was there first and the library's own fetch of the session bus comes
// after the tray's name has appeared: it then asks for the watcher with no
// connection and never registers. So the icon is watched (the library's
// "connection-changed"); one that has not registered within its wait is
// registered from here, over the app's session connection, once the icon's
// object answers on the bus as this icon; at most `repairs` times, each
// given the wait again, and then given up.
#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/plugins/tray_view.hpp"

namespace velquor::shell::gtk {

class TrayRegistration {
public:
    // Main thread only; `indicator` must outlive this. `done` is called
    // once, from the main loop, unless this goes first.
    TrayRegistration(AppIndicator* indicator, std::string id, const plugins::TrayRegisterLimits& limits,
                     std::function<void(plugins::TrayRegistered)> done);
    ~TrayRegistration();
    TrayRegistration(const TrayRegistration&) = delete;
    TrayRegistration& operator=(const TrayRegistration&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace velquor::shell::gtk
