#include "shell/gtk/window_events.hpp"

#include <string>

#include "shell/gtk/channel_scripts.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/window_events_target.hpp"
#include "util/error.hpp"
#include "util/json/writer.hpp"

namespace velquor::shell::gtk {
namespace {

// One paced event on its way into the page.
struct InFlight {
    std::shared_ptr<EventFlow> flow;
    std::size_t bytes;
};

// The script has run in the page, its listeners with it (the event is
// dispatched synchronously), or failed to: either way it is off the flow.
void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
    auto* sent = static_cast<InFlight*>(data);
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    if (error) g_error_free(error);
    sent->flow->delivered(sent->bytes);
    delete sent;
}

}  // namespace

WindowEvents::WindowEvents(std::shared_ptr<plugins::EventListeners> listeners)
    : listeners_(std::move(listeners)), target_(std::make_shared<Target>()) {}

std::shared_ptr<EventFlow> WindowEvents::new_flow(runtime::CancelToken stop) {
    return std::make_shared<EventFlow>(std::move(stop), page_);
}

void WindowEvents::emit(std::string_view event, std::string_view payload_json) {
    deliver(event, payload_json, nullptr);
}

void WindowEvents::emit_paced(std::string_view event, std::string_view payload_json,
                              const std::shared_ptr<EventFlow>& flow) {
    deliver(event, payload_json, flow);
}

void WindowEvents::deliver(std::string_view event, std::string_view payload_json, std::shared_ptr<EventFlow> flow) {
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

    std::string script = event_delivery_script(detail);
    // Counted from here: a script waiting for the main loop is as much the
    // page's backlog as one waiting for the page.
    if (flow) flow->taken(script.size());
    post_to_main([target = target_, script = std::move(script), flow = std::move(flow)] {
        if (!target->open.load() || !target->view) {
            if (flow) flow->delivered(script.size());
            return;
        }
        if (!flow) {
            webkit_web_view_evaluate_javascript(target->view, script.data(), static_cast<gssize>(script.size()),
                                                kChannelWorld, nullptr, nullptr, nullptr, nullptr);
            return;
        }
        webkit_web_view_evaluate_javascript(target->view, script.data(), static_cast<gssize>(script.size()),
                                            kChannelWorld, nullptr, nullptr, on_delivered,
                                            new InFlight{flow, script.size()});
    });
}

}  // namespace velquor::shell::gtk
