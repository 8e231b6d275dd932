#pragma once
// Where events for the front end go. Each door has its own: the window
// pushes them into the page, the headless door writes them as lines.
#include <string_view>

namespace velquor::shell {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Called from any thread. payload_json is compact JSON text. Throws
    // velquor::Error when the event cannot be delivered.
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace velquor::shell
