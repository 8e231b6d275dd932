/*
 * Keeps the cancellable requests in one map under one mutex. When an id is reused, add hands the
 * older request to its caller, and forget can put it back once the newer one is done.
 */
#include "modules/ai_server/chat_requests.hpp"

#include <utility>

namespace velquor::ai_server {

std::shared_ptr<ActiveRequest> ChatRequests::add(const std::string& id, std::shared_ptr<ActiveRequest> request) {
    std::lock_guard lock(mutex_);
    // A new id gets a null entry here, so the exchange below returns null for it.
    auto& entry = requests_[id];
    return std::exchange(entry, std::move(request));
}

void ChatRequests::forget(std::string_view id, const std::shared_ptr<ActiveRequest>& mine,
                          std::shared_ptr<ActiveRequest> previous) {
    std::lock_guard lock(mutex_);
    const auto it = requests_.find(id);
    // Compares pointers, not ids: a request added later under the same id stays.
    if (it == requests_.end() || it->second != mine) return;
    if (previous) it->second = std::move(previous);
    else requests_.erase(it);
}

void ChatRequests::cancel(std::string_view id) {
    std::lock_guard lock(mutex_);
    if (auto it = requests_.find(id); it != requests_.end()) it->second->cancel();
}

void ChatRequests::cancel_all() {
    std::lock_guard lock(mutex_);
    for (auto& [id, request] : requests_) request->cancel();
}

std::size_t ChatRequests::size() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

}  // namespace velquor::ai_server
