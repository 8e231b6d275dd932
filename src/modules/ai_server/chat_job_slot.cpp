#include "modules/ai_server/chat_job_slot.hpp"

namespace velquor::ai_server {

void ChatJobGuard::release() noexcept {
    if (!slot_) return;
    slot_->release();
    slot_.reset();
}

ChatJobSlot::Claim ChatJobSlot::claim(const std::string& request_id, bool background) {
    Claim claim;
    std::shared_ptr<ChatJobSlot> self = shared_from_this();  // before the slot changes: it may throw
    std::lock_guard lock(mutex_);
    if (!job_) {
        job_ = Job{request_id, background};
        running_.store(true);
        claim.guard.emplace(ChatJobGuard(std::move(self)));
    } else if (job_->background && !background) {
        claim.displaceable = job_->request_id;
    }
    return claim;
}

void ChatJobSlot::release() noexcept {
    {
        std::lock_guard lock(mutex_);
        job_.reset();
        running_.store(false);
    }
    finished_.notify_all();
}

}  // namespace velquor::ai_server
