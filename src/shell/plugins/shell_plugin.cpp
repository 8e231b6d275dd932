/*
 * Registers the `open` command together with the page script that calls it. A click in the page
 * becomes an invoke with the link's address; the command checks that address and starts the
 * configured opener on the blocking pool.
 */
#include "shell/plugins/shell_plugin.hpp"

#include "config/shell_open.hpp"
#include "platform/process.hpp"
#include "shell/plugins/plugin_args.hpp"
#include "util/error.hpp"

namespace velquor::shell::plugins {

// The default action is cancelled only after the checks pass, so other links keep their normal
// behaviour. The typeof test matters for SVG links, whose href is an object and not a string.
std::string_view link_click_script() {
    return R"js((function () {
  "use strict";
  var kinds = ["http://", "https://", "mailto:", "tel:"];
  document.addEventListener("click", function (event) {
    var node = event.target;
    while (node && !(node.nodeType === 1 && node.localName === "a")) node = node.parentNode;
    if (!node || node.target !== "_blank") return;
    var address = node.href;
    if (typeof address !== "string" || address === "") return;
    var known = kinds.some(function (k) { return address.slice(0, k.length) === k; });
    if (!known || !window.velquor) return;
    event.preventDefault();
    window.velquor.invoke("plugin:shell|open", { path: address }).catch(function (e) { console.error(e); });
  });
})();
)js";
}

Plugin shell_plugin(OpenerSettings settings) {
    Plugin p{"shell", {std::string(link_click_script())}, {}};
    p.commands.push_back(
        {"open", RunOn::BlockingPool, [settings](PluginContext& c, json::Object* args) {
             auto target = arg<std::string>(c, args, "path");
             if (auto with = arg<std::optional<std::string>>(c, args, "with"))
                 throw Error("opening with a chosen program is not allowed");
             // Has to come before the spawn: a page can invoke `open` without the click script,
             // whose list of kinds then checks nothing.
             config::require_shell_open(target);
             platform::Command command;
             command.program = settings.program;
             command.args = {target};
             // The spawn result is dropped, so success means the opener was started, not that it
             // showed the address.
             with_context("failed to open " + target, [&] { (void)platform::spawn(command); });
             return PluginResult(json::Value());
         }});
    return p;
}

}  // namespace velquor::shell::plugins
