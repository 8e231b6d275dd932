#pragma once
// The managed state `engine`: the one lock that serialises every attempt
// operation of all users, the clock anchors of this run behind it, and the
// clocks the operations read. Given the data folder, the lock also holds
// "placement_offline/attempts.lock" there, so another instance on the same
// folder never runs an operation between this one's read and its write
// (two started attempts of one placement, a guide entry written over).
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
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "modules/offline_attempts/clock_guard.hpp"
#include "platform/file_lock.hpp"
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
    // The clock must outlive the engine. Without a data folder the lock
    // holds within this process only.
    explicit AttemptEngine(const Clock& clock = system_clock(), std::filesystem::path app_data = {})
        : clock_(&clock), instances_lock_file_(instances_lock_file_of(app_data)) {}
    // The engine keeps the clock.
    explicit AttemptEngine(std::shared_ptr<const Clock> clock, std::filesystem::path app_data = {})
        : owned_clock_(std::move(clock)),
          clock_(owned_clock_.get()),
          instances_lock_file_(instances_lock_file_of(app_data)) {}
    AttemptEngine(const AttemptEngine&) = delete;
    AttemptEngine& operator=(const AttemptEngine&) = delete;

    // Runs body(EngineSession&) with the lock held and returns what it returns.
    template <typename F>
    decltype(auto) locked(F&& body) {
        std::unique_lock lock(mutex_);
        if (broken_) throw_broken();
        const std::optional<platform::FileLock> across_instances = lock_other_instances_out();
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
    static std::filesystem::path instances_lock_file_of(const std::filesystem::path& app_data);
    // Nothing without a data folder; throws "Could not save your test: " and
    // the system's text when the lock file cannot be opened, LockBusy when
    // another instance held it past the bound.
    std::optional<platform::FileLock> lock_other_instances_out() const;

    std::shared_ptr<const Clock> owned_clock_;
    const Clock* clock_;
    mutable std::once_flag mono_start_once_;
    mutable std::uint64_t mono_start_ = 0;
    std::filesystem::path instances_lock_file_;  // empty: this process only
    mutable std::mutex mutex_;
    bool broken_ = false;
    AnchorMap anchors_;
};

}  // namespace velquor::offline_attempts
