#include "shell/gtk/window_events.hpp"

#include <string>

#include "shell/gtk/channel_scripts.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/window_events_target.hpp"
#include "util/error.hpp"
#include "util/json/writer.hpp"

namespace velquor::shell::gtk {

WindowEvents::WindowEvents(std::shared_ptr<plugins::EventListeners> listeners)
    : listeners_(std::move(listeners)), target_(std::make_shared<Target>()) {}

void WindowEvents::emit(std::string_view event, std::string_view payload_json) {
    if (!target_->open.load()) throw Error("the window is not open");
    auto handlers = listeners_->handlers_for(event);
    if (handlers.empty()) return;

    std::string detail = "{\"event\":";
    json::append_string(detail, event);
    detail += ",\"payload\":";
    detail += payload_json;
    detail += ",\"handlers\":[";
    for (std::size_t i = 0; i < handlers.size(); ++i) {
        if (i) detail += ',';
        json::append_u64(detail, handlers[i]);
    }
    detail += "]}";

    post_to_main([target = target_, script = event_delivery_script(detail)] {
        if (!target->open.load() || !target->view) return;
        webkit_web_view_evaluate_javascript(target->view, script.data(), static_cast<gssize>(script.size()),
                                            kChannelWorld, nullptr, nullptr, nullptr, nullptr);
    });
}

}  // namespace velquor::shell::gtk
