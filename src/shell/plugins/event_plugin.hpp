#pragma once
// The event plug-in: the page's listeners and the events the page sends.
// An emitted event goes out through the app's event sink like every event
// of the native side, so it reaches the page's listeners the same way.
#include <memory>
#include <string_view>

#include "shell/plugins/event_listeners.hpp"
#include "shell/plugins/plugin.hpp"

namespace velquor::shell::plugins {

// "event": listen {event, handler} -> event id, unlisten {event, eventId},
// emit {event, payload?}, emit_to {target, event, payload?} (target: a
// window label, or {"kind": …, "label": …}; only `window_label` exists).
Plugin event_plugin(std::shared_ptr<EventListeners> listeners, std::string_view window_label);

}  // namespace velquor::shell::plugins
