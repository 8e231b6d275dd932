#pragma once
// Whether this computer can run the assistant: a checklist of requirement
// lines, the reason when it cannot, the raw figures and the sizing the model
// server would use here.
//
//   CapabilityReport r = capability_report("linux-x64", ram_mb, cores, free_mb, true);
#include <cstdint>
#include <string>

#include "types/ai/status_records.hpp"

namespace velquor::ai_backend {

using types::ai::CapabilityReport;

// runtime_libraries_present: the system libraries the runtime needs are
// there; when false a met line with an install warning is added.
CapabilityReport capability_report(std::string platform_key, std::uint64_t total_ram_mb, std::uint64_t cpu_count,
                                   std::uint64_t free_disk_mb, bool runtime_libraries_present);

// The runtime archives of this build bring their own libraries; nothing of
// the system is looked for.
bool runtime_libraries_present();

}  // namespace velquor::ai_backend
