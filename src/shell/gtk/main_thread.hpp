#pragma once
// Internal to the window door: running work on the GTK main thread, where
// every GTK and WebKit call must happen.
#include <functional>

namespace velquor::shell::gtk {

// Runs `work` on the main thread: at once when called there, else from the
// main loop's next turn. Work posted after the loop has ended never runs.
void post_to_main(std::function<void()> work);

}  // namespace velquor::shell::gtk
