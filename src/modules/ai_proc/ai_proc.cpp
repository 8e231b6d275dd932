/*
 * Forwards each call to one process-wide registry, built on first use, so all callers share its
 * list and exit flag.
 */
#include "modules/ai_proc/ai_proc.hpp"

namespace velquor::ai_proc {

SidecarRegistry& sidecar_registry() {
    // Never destroyed: guards may be released during static destruction.
    static SidecarRegistry* const registry = new SidecarRegistry();
    return *registry;
}

std::optional<SidecarGuard> track_sidecar(std::optional<std::uint32_t> pid, const std::filesystem::path& executable) {
    return sidecar_registry().track(pid, executable);
}

void forget_sidecar(std::uint32_t pid) noexcept { sidecar_registry().forget(pid); }

// Also gives the registry its file path; while it has none, changes stay in memory only.
void stop_leftover_sidecars(const std::filesystem::path& ai_dir) { sidecar_registry().stop_leftovers(ai_dir); }

void stop_sidecars_on_exit() { sidecar_registry().stop_on_exit(); }

bool app_exiting() noexcept { return sidecar_registry().exiting(); }

}  // namespace velquor::ai_proc
