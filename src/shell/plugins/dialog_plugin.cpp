/*
 * Supplies only a page script and registers no command handlers of its own.
 */
#include "shell/plugins/dialog_plugin.hpp"

#include <string>

namespace velquor::shell::plugins {

// Without `window.velquor` the script leaves the page's own boxes alone; messages are turned into
// strings before they are sent.
std::string_view dialog_script() {
    return R"js((function () {
  "use strict";
  if (!window.velquor) return;
  window.alert = function (message) {
    return window.velquor.invoke("plugin:dialog|message", { message: String(message) });
  };
  window.confirm = function (message) {
    return window.velquor.invoke("plugin:dialog|confirm", { message: String(message) });
  };
})();
)js";
}

Plugin dialog_plugin() { return Plugin{"dialog", {std::string(dialog_script())}, {}}; }

}  // namespace velquor::shell::plugins
