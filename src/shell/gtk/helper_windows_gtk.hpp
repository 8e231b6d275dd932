#pragma once
// Helper windows of the desktop door: a plain web view per label, with no
// command channel and no script bridge, hidden unless asked otherwise.
#include <memory>

#include "shell/helper_windows.hpp"

namespace velquor::shell::gtk {

// Safe to call from any thread; the GTK work runs on the main thread.
std::shared_ptr<HelperWindows> make_helper_windows(HelperWindowWatch watch = {});

}  // namespace velquor::shell::gtk
