#pragma once
// What a thread blocked in block_on / block_on_for waits on, and the
// completion handler that fills it in.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/task.hpp"

namespace velquor::runtime::detail {

template <typename T>
using block_on_for_result_t = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

// Thrown (as velquor::Error) when the runtime drops the task unfinished.
[[noreturn]] void throw_task_dropped();

template <typename T>
struct BlockState {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool dropped = false;
    std::exception_ptr error;
    // Written by the task before it finishes, read only after `finished`.
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};

    // True when the task finished or was dropped; waits at most until
    // `deadline` when one is given.
    bool wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
        std::unique_lock lock(mutex);
        auto ready = [&] { return finished || dropped; };
        if (!deadline) {
            changed.wait(lock, ready);
            return true;
        }
        return changed.wait_until(lock, *deadline, ready);
    }

    // After wait(): the value, or what the task threw.
    T take() {
        std::lock_guard lock(mutex);
        if (!finished) throw_task_dropped();
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>) return std::move(*value);
    }
};

// Stores the task's value so the completion only reports success or failure
// (co_spawn would need T to be default-constructible otherwise).
template <typename T>
Task<void> run_into(Task<T> task, std::shared_ptr<BlockState<T>> state) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
    } else {
        auto v = co_await std::move(task);
        state->value.emplace(std::move(v));
    }
}

// Move-only; if destroyed without being called (the runtime shut down with
// the task pending) it marks the state dropped so no waiter hangs.
template <typename T>
class BlockCompletion {
public:
    explicit BlockCompletion(std::shared_ptr<BlockState<T>> s) : state_(std::move(s)) {}
    BlockCompletion(BlockCompletion&&) noexcept = default;
    BlockCompletion& operator=(BlockCompletion&&) = delete;
    ~BlockCompletion() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->dropped = true;
        state_->changed.notify_all();
    }

    void operator()(std::exception_ptr error) {
        auto s = std::move(state_);
        std::lock_guard lock(s->mutex);
        s->error = error;
        s->finished = true;
        s->changed.notify_all();
    }

private:
    std::shared_ptr<BlockState<T>> state_;
};

}  // namespace velquor::runtime::detail
