#pragma once
// Events for the front end, pushed into the page of the window "main": to
// the page's listeners of that event only, through the channel's isolated
// world. Made before the window (the application handle needs its sink);
// the door attaches the web view once it exists.
#include <memory>
#include <string_view>

#include "shell/event_sink.hpp"
#include "shell/plugins/event_listeners.hpp"

namespace velquor::shell::gtk {

class WindowEvents : public EventSink {
public:
    explicit WindowEvents(std::shared_ptr<plugins::EventListeners> listeners);

    // From any thread. Nobody listening: nothing is sent. Throws
    // velquor::Error when there is no window to send it to.
    void emit(std::string_view event, std::string_view payload_json) override;
    // Every program and terminal of the page shares one bound.
    std::shared_ptr<EventFlow> new_flow(runtime::CancelToken stop) override;
    // Counted in `flow` from here until the page's listeners have run (or
    // the page can no longer run them).
    void emit_paced(std::string_view event, std::string_view payload_json,
                    const std::shared_ptr<EventFlow>& flow) override;

    struct Target;  // the web view, reached on the main thread only
    const std::shared_ptr<Target>& target() const { return target_; }

private:
    void deliver(std::string_view event, std::string_view payload_json, std::shared_ptr<EventFlow> flow);

    std::shared_ptr<plugins::EventListeners> listeners_;
    std::shared_ptr<Target> target_;
    std::shared_ptr<EventFlow::Page> page_ = EventFlow::page();
};

}  // namespace velquor::shell::gtk
