#pragma once
// Which events the page listens to, and under which handler numbers. The
// page's script keeps the handlers; the native side only sends an event
// when someone listens to it, and says to whom. A new page starts empty.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::shell::plugins {

class EventListeners {
public:
    // Returns the listener's event id.
    std::uint64_t listen(std::string event, std::uint64_t handler);
    void unlisten(std::string_view event, std::uint64_t event_id);
    // The handler numbers listening to `event`, in the order they came.
    std::vector<std::uint64_t> handlers_for(std::string_view event) const;
    void clear();

private:
    struct Listener {
        std::string event;
        std::uint64_t handler;
    };
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Listener> by_id_;
};

// Letters, digits, "-", "/", ":" and "_", at least one.
bool is_valid_event_name(std::string_view name);

}  // namespace velquor::shell::plugins
