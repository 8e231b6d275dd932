#pragma once
// Internal to the window door: the scripts that carry the command channel.
//
// The page's world gets window.velquor (invoke, listen, emit). The message
// handler lives in an isolated script world that only our own script, put
// into the top frame of app pages, can reach; the two worlds talk through
// DOM events on the document, which a frame's own document never sees. So
// lab frames and remote pages have no way to the native side.
#include <string_view>

namespace velquor::shell::gtk {

inline constexpr const char* kChannelWorld = "velquor-channel";
inline constexpr const char* kChannelHandler = "velquor";

std::string_view page_channel_script();
std::string_view isolated_bridge_script();

// Script for the isolated world that hands an event to the page: detail is
// the JSON text {"event":…,"payload":…,"handlers":[…]}.
std::string event_delivery_script(std::string_view detail_json);

}  // namespace velquor::shell::gtk
