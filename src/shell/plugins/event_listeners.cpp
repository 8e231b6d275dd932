/*
 * Keeps the listeners in a map by id, under one mutex that every member takes.
 */
#include "shell/plugins/event_listeners.hpp"

#include <algorithm>

namespace velquor::shell::plugins {

// Ids count up from 1 and clear() does not reset them, so an id from an earlier page cannot hit a
// newer listener.
std::uint64_t EventListeners::listen(std::string event, std::uint64_t handler) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = next_id_++;
    by_id_.emplace(id, Listener{std::move(event), handler});
    return id;
}

// Both id and event must match; otherwise nothing happens.
void EventListeners::unlisten(std::string_view event, std::uint64_t event_id) {
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(event_id);
    if (it != by_id_.end() && it->second.event == event) by_id_.erase(it);
}

// Ids only grow, so map order is the order of registration.
std::vector<std::uint64_t> EventListeners::handlers_for(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint64_t> out;
    for (const auto& [id, l] : by_id_)
        if (l.event == event) out.push_back(l.handler);
    return out;
}

void EventListeners::clear() {
    std::lock_guard lock(mutex_);
    by_id_.clear();
}

// "tab:1/ready" passes; "a b" and "" do not.
bool is_valid_event_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
               ch == '/' || ch == ':' || ch == '_';
    });
}

}  // namespace velquor::shell::plugins
