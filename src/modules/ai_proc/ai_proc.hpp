#pragma once
// The process-wide registry of model-server processes.
//
//   stop_leftover_sidecars(ai_dir);                       // once, at set-up
//   auto guard = track_sidecar(child.pid(), exe_path);    // right after spawning
//   ...                                                   // keep the guard with the process
//   stop_sidecars_on_exit();                              // first thing on the exit event
//
// The model server must be spawned with die_with_app so that it ends with
// the app however the app ends; the registry covers what that cannot: a
// leftover found at the next start is killed only when the app that
// recorded it has gone and it is still the same process (executable path,
// start time, owner).
#include <cstdint>
#include <filesystem>
#include <optional>

#include "modules/ai_proc/sidecar_registry.hpp"

namespace velquor::ai_proc {

SidecarRegistry& sidecar_registry();

std::optional<SidecarGuard> track_sidecar(std::optional<std::uint32_t> pid, const std::filesystem::path& executable);
void forget_sidecar(std::uint32_t pid) noexcept;
void stop_leftover_sidecars(const std::filesystem::path& ai_dir);
void stop_sidecars_on_exit();

// True once the app has begun to exit; never cleared. Model-server starts
// and probes check it.
bool app_exiting() noexcept;

}  // namespace velquor::ai_proc
