#pragma once
// Lets one start plan, full stop or idle unloading run at a time. Its lock
// is the outermost of the model-server state: the only one a caller holds
// across calls, so every other lock is taken inside it, never around it.
// What a start leaves for the callers that waited (its failure text) is
// reachable only through a pass, so only under the lock.
//
//   const std::uint64_t seen = gate.starts();
//   StartGate::Pass pass = co_await gate.enter();
//   if (gate.starts() != seen) throw JoinedStart(pass.last_error().value_or(...));
//   pass.count_start();
//   ... pass.set_last_error(text);
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "runtime/async_mutex.hpp"
#include "runtime/task.hpp"

namespace velquor::ai_server {

class StartGate {
public:
    // Held while inside the gate; leaving is the end of the pass or unlock().
    class Pass {
    public:
        // Counts a start plan of this caller's own.
        void count_start() { gate_->count_.fetch_add(1); }
        // The failure of the last start plan; none after a start that went well.
        const std::optional<std::string>& last_error() const { return gate_->last_error_; }
        void set_last_error(std::optional<std::string> text) { gate_->last_error_ = std::move(text); }
        void unlock() { guard_.unlock(); }

    private:
        friend class StartGate;
        Pass(runtime::AsyncMutex::Guard guard, StartGate& gate) : guard_(std::move(guard)), gate_(&gate) {}
        runtime::AsyncMutex::Guard guard_;
        StartGate* gate_;
    };

    runtime::Task<Pass> enter();

    // The start plans begun so far; read without the lock, so a caller can
    // tell, once inside, that another caller's start ran while it waited.
    std::uint64_t starts() const { return count_.load(); }

private:
    runtime::AsyncMutex lock_;
    std::atomic<std::uint64_t> count_{0};
    std::optional<std::string> last_error_;  // guarded by lock_
};

}  // namespace velquor::ai_server
