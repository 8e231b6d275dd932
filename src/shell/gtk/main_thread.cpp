#include "shell/gtk/main_thread.hpp"

#include <glib.h>

#include <exception>

#include "util/error.hpp"
#include "util/log/log.hpp"

namespace velquor::shell::gtk {
namespace {

gboolean run_once(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    try {
        (*work)();
    } catch (...) {
        // Joined, not formatted: this module takes the host's exported symbols
        // only, and fmt's are not among them.
        log::error("app_lib::shell::gtk", "[shell] work on the main thread failed: " + describe(std::current_exception()));
    }
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> work) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)),
                               destroy);
}

}  // namespace velquor::shell::gtk
