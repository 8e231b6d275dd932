#pragma once
// Helper windows of the desktop door: a plain web view per label, with no
// command channel and no script bridge, hidden unless asked otherwise.
#include <memory>

#include "shell/helper_windows.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace velquor::shell::gtk {

// Safe to call from any thread; the GTK work runs on the main thread. The
// views are made in `context` (the door's, so they keep their data where
// the main view does), which must outlive them.
std::shared_ptr<HelperWindows> make_helper_windows(WebKitWebContext* context, HelperWindowWatch watch = {});

}  // namespace velquor::shell::gtk
