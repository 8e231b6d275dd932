#pragma once
// Internal to the window door: the page's calls over the script message
// handler with reply, routed to the dispatcher or the plug-in host, and
// their answers sent back as one JSON text each.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/dispatcher.hpp"
#include "shell/plugins/plugin_host.hpp"

namespace velquor::shell::gtk {

struct CommandChannel {
    Dispatcher* dispatcher = nullptr;
    plugins::PluginHost* plugins = nullptr;
    std::string window_label;
    WebKitWebView* view = nullptr;  // whose page is the caller
    // Called once, on the main thread, after the first answer reached the page.
    std::shared_ptr<std::function<void()>> on_first_answer;
};

// Adds the channel's scripts, then `page_scripts` (the plug-ins'), to the top
// frame of pages under app_origin only, and registers the handler in the
// channel's isolated world. `channel` must outlive the manager.
void install_command_channel(WebKitUserContentManager* manager, CommandChannel* channel,
                             const std::vector<std::string>& page_scripts, const std::string& app_origin);

// "scheme://host[:port]" of an address, as WebKit sees its origin; "" when
// it has none.
std::string page_origin(const char* uri);

}  // namespace velquor::shell::gtk
