/*
 * Lets one chat job run at a time and lets a foreground job take the place of a background one.
 * admit loops over claim, asks the holder to stop through `displace`, and waits for the release
 * until the deadline. The guard it hands out frees the slot, which wakes the waiters to claim
 * again.
 */
#include "modules/ai_server/chat_job_slot.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include "runtime/sleep.hpp"

namespace velquor::ai_server {

// Dropping slot_ makes a second call do nothing, so the slot of a later job is not freed by
// mistake.
void ChatJobGuard::release() noexcept {
    if (!slot_) return;
    slot_->release();
    slot_.reset();
}

// Three outcomes: a guard when the slot was free, the holder's id when a foreground request meets
// a background job, and neither when the caller has to give way.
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

runtime::Task<ChatJobSlot::Admission> ChatJobSlot::admit(
    std::string request_id, bool background, Deadline until,
    std::function<runtime::Task<void>(const std::string&)> displace) {
    using namespace asio::experimental::awaitable_operators;
    const std::shared_ptr<ChatJobSlot> self = shared_from_this();  // alive across the waits
    Admission admission;
    for (;;) {
        auto ticket = listen();  // before the claim, so a release in between wakes us
        Claim claim = self->claim(request_id, background);
        if (claim.guard) {
            admission.guard.emplace(std::move(*claim.guard));
            co_return admission;
        }
        if (!claim.displaceable) co_return admission;
        co_await displace(*claim.displaceable);
        bool woken = false;
        // The deadline is shared by all rounds, so losing the freed slot to another caller does
        // not extend the wait. With no time left the wait is skipped and the holder is reported as
        // not stopped.
        if (const std::chrono::milliseconds left = until.left(); left.count() > 0) {
            auto which = co_await (released(ticket) || runtime::sleep(until.clock(), left));
            woken = which.index() == 0;
        }
        if (!woken) {
            admission.not_stopped = std::move(claim.displaceable);
            co_return admission;
        }
    }
}

void ChatJobSlot::release() noexcept {
    {
        std::lock_guard lock(mutex_);
        job_.reset();
        running_.store(false);
    }
    // Notified after the lock is let go, so a woken waiter can claim without blocking on it.
    finished_.notify_all();
}

}  // namespace velquor::ai_server
