#pragma once
// The managed state `engine`: the one lock that serialises every attempt
// operation of all users, the clock anchors of this run behind it, and the
// clocks the operations read.
//
//   engine.locked([&](EngineSession& s) {
//       LocalAttempt a = load_attempt(vault, user, id);
//       if (s.tick(a)) save_attempt(vault, user, a);
//       return a;
//   });
//
// A body that fails with velquor::Error (an answer for the learner) leaves
// the engine as it was. Any other exception escaping the body while the lock
// is held breaks the engine: from then on every locked() call fails with
// "Could not read your test. Restart the app." until the app restarts.
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "modules/offline_attempts/clock_guard.hpp"
#include "runtime/cancel_token.hpp"
#include "types/attempts/local_attempt.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace velquor::offline_attempts {

class AttemptEngine;

// What a body holding the lock may use.
class EngineSession {
public:
    AnchorMap& anchors() noexcept { return *anchors_; }
    // Milliseconds since 1970; 0 when the system clock reads earlier.
    std::int64_t wall_clock_ms() const;
    // Milliseconds since the engine first read its monotonic clock (that
    // first reading is 0); never decreases.
    std::uint64_t monotonic_ms() const;
    // Fresh readings, wall clock first, then tick_attempt_clock.
    bool tick(types::attempts::LocalAttempt& attempt);

private:
    friend class AttemptEngine;
    EngineSession(const AttemptEngine& engine, AnchorMap& anchors) noexcept : engine_(&engine), anchors_(&anchors) {}
    const AttemptEngine* engine_;
    AnchorMap* anchors_;
};

class AttemptEngine {
public:
    // The clock must outlive the engine.
    explicit AttemptEngine(const Clock& clock = system_clock()) noexcept : clock_(&clock) {}
    // The engine keeps the clock.
    explicit AttemptEngine(std::shared_ptr<const Clock> clock) noexcept
        : owned_clock_(std::move(clock)), clock_(owned_clock_.get()) {}
    AttemptEngine(const AttemptEngine&) = delete;
    AttemptEngine& operator=(const AttemptEngine&) = delete;

    // Runs body(EngineSession&) with the lock held and returns what it returns.
    template <typename F>
    decltype(auto) locked(F&& body) {
        std::unique_lock lock(mutex_);
        if (broken_) throw_broken();
        EngineSession session(*this, anchors_);
        try {
            return std::forward<F>(body)(session);
        } catch (const Error&) {
            throw;
        } catch (...) {
            broken_ = true;
            throw;
        }
    }

    bool broken() const;

    // Raised once when the app exits: the placement area's network work
    // (key downloads) watches it, so an exit never waits for a download.
    runtime::CancelToken exit_token;

private:
    friend class EngineSession;
    [[noreturn]] static void throw_broken();
    std::uint64_t monotonic_since_start() const;

    std::shared_ptr<const Clock> owned_clock_;
    const Clock* clock_;
    mutable std::once_flag mono_start_once_;
    mutable std::uint64_t mono_start_ = 0;
    mutable std::mutex mutex_;
    bool broken_ = false;
    AnchorMap anchors_;
};

}  // namespace velquor::offline_attempts
