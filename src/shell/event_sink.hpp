#pragma once
// Where events for the front end go. Each door has its own: the window
// pushes them into the page, the headless door writes them as lines.
#include <memory>
#include <string_view>

#include "runtime/cancel_token.hpp"
#include "shell/event_flow.hpp"

namespace velquor::shell {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Called from any thread. payload_json is compact JSON text. Throws
    // velquor::Error when the event cannot be delivered.
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;
    // The flow of one more paced producer. A door whose page takes events
    // in its own time gives all its producers one bound to share.
    virtual std::shared_ptr<EventFlow> new_flow(runtime::CancelToken stop) {
        return std::make_shared<EventFlow>(std::move(stop), EventFlow::kDeliveredAtOnce);
    }
    // The same as emit for a paced producer: what the page has yet to take
    // is counted in `flow` until it has. A door that has delivered the event
    // when emit returns counts nothing.
    virtual void emit_paced(std::string_view event, std::string_view payload_json,
                            const std::shared_ptr<EventFlow>& flow) {
        (void)flow;
        emit(event, payload_json);
    }
};

}  // namespace velquor::shell
