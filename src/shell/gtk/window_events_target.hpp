#pragma once
// Internal to the window door: where WindowEvents sends to.
#include <webkit2/webkit2.h>

#include <atomic>

#include "shell/gtk/window_events.hpp"

namespace velquor::shell::gtk {

struct WindowEvents::Target {
    std::atomic<bool> open{false};
    WebKitWebView* view = nullptr;  // set and read on the main thread
};

}  // namespace velquor::shell::gtk
