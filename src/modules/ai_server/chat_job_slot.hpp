#pragma once
// The one chat job allowed to run. A claim takes the slot and hands back a
// guard; the guard's release (once, also when the job's task is dropped)
// empties the slot and wakes everyone waiting for it. The slot's lock is
// held for a few statements only, never across a wait, and no other lock
// is taken under it; admit() calls its `displace` with no lock held.
//
//   auto slot = std::make_shared<ChatJobSlot>();
//   ChatJobSlot::Admission in = co_await slot->admit("r1", /*background=*/false, Deadline::in(clock, 2s),
//       [&](const std::string& id) -> runtime::Task<void> { co_await cancel(id); });
//   if (in.guard) ...;                                // ours until the guard goes
//   else if (in.not_stopped) ...;                     // that background job outlived the wait
//   if (slot->busy()) ...;                            // lock-free, for the idle watchdog
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/notify.hpp"
#include "runtime/task.hpp"
#include "util/deadline.hpp"

namespace velquor::ai_server {

class ChatJobSlot;

// Holds the slot from a successful claim until release() or destruction.
class ChatJobGuard {
public:
    ChatJobGuard(ChatJobGuard&& other) noexcept = default;
    ChatJobGuard& operator=(ChatJobGuard&&) = delete;
    ChatJobGuard(const ChatJobGuard&) = delete;
    ~ChatJobGuard() { release(); }
    void release() noexcept;

private:
    friend class ChatJobSlot;
    explicit ChatJobGuard(std::shared_ptr<ChatJobSlot> slot) : slot_(std::move(slot)) {}
    std::shared_ptr<ChatJobSlot> slot_;
};

// Shared, so a job's guard can outlive the command call that claimed it.
class ChatJobSlot : public std::enable_shared_from_this<ChatJobSlot> {
public:
    struct Claim {
        std::optional<ChatJobGuard> guard;         // set when the slot was free
        std::optional<std::string> displaceable;   // the background job a question may push aside
    };

    // Takes the slot for `request_id` when it is free. Otherwise, when a
    // background job holds it and this claim is not one, names that job.
    Claim claim(const std::string& request_id, bool background);

    struct Admission {
        std::optional<ChatJobGuard> guard;        // set when the slot was won
        std::optional<std::string> not_stopped;   // the background job that held it past the wait
    };

    // Claims the slot for `request_id`. While a background job this claim
    // may push aside holds it, has `displace` stop that job and tries again
    // each time the slot is released, until `until` is reached (its clock
    // must outlive the call). No guard: the slot stayed taken.
    runtime::Task<Admission> admit(std::string request_id, bool background, Deadline until,
                                   std::function<runtime::Task<void>(const std::string&)> displace);

    // A job holds the slot. Read without the lock.
    bool busy() const noexcept { return running_.load(); }

    // A ticket taken before claim(), for released().
    runtime::Notify::Ticket listen() const { return finished_.listen(); }
    // Returns once the slot was released after `ticket` was taken.
    runtime::Task<void> released(runtime::Notify::Ticket ticket) { return finished_.wait(ticket); }

private:
    friend class ChatJobGuard;
    struct Job {
        std::string request_id;
        bool background = false;
    };
    void release() noexcept;

    std::mutex mutex_;  // guards job_; running_ is written under it
    std::optional<Job> job_;
    std::atomic<bool> running_{false};
    runtime::Notify finished_;
};

}  // namespace velquor::ai_server
