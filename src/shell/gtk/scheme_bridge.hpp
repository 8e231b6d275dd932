#pragma once
// Internal to the window door: custom schemes of the web context, with
// WebKit's request and response objects turned into SchemeRequest and
// SchemeResponse and back (status, headers and body passed through).
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "shell/gtk/window_door.hpp"

namespace velquor::shell::gtk {

// The handlers must outlive the web context (they are kept by the door).
// Each scheme is registered as secure and CORS-enabled.
void register_schemes(WebKitWebContext* context, std::vector<std::unique_ptr<CustomScheme>>& schemes);

}  // namespace velquor::shell::gtk
