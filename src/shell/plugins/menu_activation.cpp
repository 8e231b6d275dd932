/*
 * Stores a check item's new state, then emits the item's id as JSON under its handler event; a
 * failed emit is only logged, so the stored state stays.
 */
#include "shell/plugins/menu_view.hpp"

#include "util/error.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"

namespace velquor::shell::plugins {

void report_menu_activation(const AppHandle& app, MenuItem& item, bool now_checked) {
    if (item.kind == MenuKind::Check) item.checked = now_checked;
    if (item.handler.empty()) return;
    try {
        app.events().emit(item.handler, json::write(json::Value(item.id)));
    } catch (const Error& e) {
        log::warn("app_lib::shell::menu", "a menu activation was not delivered: {}", e.context());
    }
}

}  // namespace velquor::shell::plugins
