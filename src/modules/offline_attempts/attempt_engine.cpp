/*
 * Supplies what locked() and its session need around a body: clock readings, the tick over the
 * shared anchors and the file lock against other instances. locked() takes the mutex first, then
 * checks broken_, and only then asks for the file lock. A session points into the engine's own
 * anchors, so it must not be used after its body returns.
 */
#include "modules/offline_attempts/attempt_engine.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "modules/offline_attempts/attempt_texts.hpp"
#include "platform/private_dir.hpp"

namespace velquor::offline_attempts {

std::int64_t EngineSession::wall_clock_ms() const {
    const std::uint64_t w = engine_->clock_->wall_ms();
    // Capped first, as a larger unsigned value would turn negative in the cast.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(w, std::numeric_limits<std::int64_t>::max()));
}

std::uint64_t EngineSession::monotonic_ms() const { return engine_->monotonic_since_start(); }

bool EngineSession::tick(types::attempts::LocalAttempt& attempt) {
    const std::int64_t wall = wall_clock_ms();
    const std::uint64_t mono = monotonic_ms();
    return tick_attempt_clock(*anchors_, attempt, wall, mono);
}

bool AttemptEngine::broken() const {
    std::lock_guard lock(mutex_);
    return broken_;
}

void AttemptEngine::throw_broken() { throw Error(std::string(texts::kRestartApp)); }

std::filesystem::path AttemptEngine::instances_lock_file_of(const std::filesystem::path& app_data) {
    if (app_data.empty()) return {};
    return app_data / "placement_offline" / "attempts.lock";
}

std::optional<platform::FileLock> AttemptEngine::lock_other_instances_out() const {
    if (instances_lock_file_.empty()) return std::nullopt;
    try {
        platform::create_owner_only_dirs(instances_lock_file_.parent_path());
        // LockBusy has its own handler ahead of Error, so its text is not wrapped.
        return platform::FileLock::hold(instances_lock_file_);
    } catch (const LockBusy&) {
        throw;  // says itself what to do
    } catch (const Error& e) {
        throw Error(std::string(texts::kCannotSave) + e.context());
    }
}

std::uint64_t AttemptEngine::monotonic_since_start() const {
    const std::uint64_t now = clock_->monotonic_ms();
    std::call_once(mono_start_once_, [&] { mono_start_ = now; });
    // A reading below the start gives 0; the unsigned subtraction would otherwise wrap to a huge
    // time.
    return now > mono_start_ ? now - mono_start_ : 0;
}

}  // namespace velquor::offline_attempts
