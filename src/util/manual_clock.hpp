#pragma once
// A clock that only moves when told to; safe to move from one thread while
// others read it. Timers on it (runtime::sleep, runtime::with_timeout) end
// when it is moved past their time; a test waits for a timer to be set
// (wait_for_watches) before moving the clock past it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "util/clock.hpp"

namespace velquor {

class ManualClock final : public Clock {
public:
    explicit ManualClock(std::uint64_t wall_ms = 0, std::uint64_t monotonic_ms = 0)
        : wall_(wall_ms), monotonic_(monotonic_ms), watches_(std::make_shared<Watches>()) {}

    std::uint64_t wall_ms() const override { return wall_.load(); }
    std::uint64_t monotonic_ms() const override { return monotonic_.load(); }

    // Moves both clocks forward together, as real time does.
    void advance_ms(std::uint64_t ms) {
        wall_ += ms;
        monotonic_ += ms;
        watches_->moved();
    }
    // Sets the wall clock alone, as a user changing the system time does.
    void set_wall_ms(std::uint64_t ms) {
        wall_ = ms;
        watches_->moved();
    }
    void set_monotonic_ms(std::uint64_t ms) {
        monotonic_ = ms;
        watches_->moved();
    }

    bool moves_by_itself() const override { return false; }
    std::unique_ptr<Watch> watch(std::function<void()> moved) const override {
        return std::make_unique<Registered>(watches_, std::move(moved));
    }
    // Waits until at least `count` watches are registered (timers waiting on
    // this clock) or `limit` passed in real time; true in the first case.
    bool wait_for_watches(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        std::unique_lock lock(watches_->mutex);
        return watches_->changed.wait_for(lock, limit, [&] { return watches_->callbacks.size() >= count; });
    }
    std::size_t watch_count() const {
        std::lock_guard lock(watches_->mutex);
        return watches_->callbacks.size();
    }

private:
    struct Watches {
        std::mutex mutex;
        std::condition_variable changed;
        std::list<std::shared_ptr<std::function<void()>>> callbacks;

        // Called outside the lock: a callback may register or drop watches.
        void moved() {
            std::list<std::shared_ptr<std::function<void()>>> now;
            {
                std::lock_guard lock(mutex);
                now = callbacks;
            }
            for (const auto& callback : now) (*callback)();
        }
    };

    class Registered final : public Watch {
    public:
        Registered(std::shared_ptr<Watches> watches, std::function<void()> moved) : watches_(std::move(watches)) {
            std::lock_guard lock(watches_->mutex);
            watches_->callbacks.push_back(std::make_shared<std::function<void()>>(std::move(moved)));
            where_ = std::prev(watches_->callbacks.end());
            watches_->changed.notify_all();
        }
        ~Registered() override {
            std::lock_guard lock(watches_->mutex);
            watches_->callbacks.erase(where_);
            watches_->changed.notify_all();
        }

    private:
        std::shared_ptr<Watches> watches_;
        std::list<std::shared_ptr<std::function<void()>>>::iterator where_;
    };

    std::atomic<std::uint64_t> wall_;
    std::atomic<std::uint64_t> monotonic_;
    std::shared_ptr<Watches> watches_;
};

}  // namespace velquor
