/*
 * Turns the machine's figures into a checklist and, separately, a verdict. The lines are added in
 * a fixed order, each judging one figure, and the runtime-library line appears only when those
 * libraries are absent. The verdict then looks at the system, memory and core count alone, so a
 * line can be unmet, as with too little disk, while the report still says supported.
 */
#include "modules/ai_backend/capability_report.hpp"

#include <fmt/core.h>

#include "modules/ai_backend/server_sizing.hpp"

namespace velquor::ai_backend {
namespace {

// Sizes are in MB and compared as such; gb() rounds only for display, so 2200 is shown as "2.1"
// and 2400 as "2.3".
constexpr std::uint64_t kLeastRamMb = 2200;
constexpr std::uint64_t kComfortableRamMb = 6000;
constexpr std::uint64_t kLeastDiskMb = 2400;
constexpr std::uint64_t kLeastCores = 2;
// Inclusive upper bound for the slowness warning: 2 or 3 cores meet the requirement but are warned
// about.
constexpr std::uint64_t kFewCores = 3;

std::string gb(std::uint64_t mb) { return fmt::format("{:.1f}", static_cast<double>(mb) / 1024.0); }

// The operating-system line's text for a supported key, or none.
const char* os_text(const std::string& key) {
    if (key == "linux-x64") return "Linux (64-bit)";
    if (key == "win32-x64") return "Windows (64-bit)";
    if (key == "darwin-x64") return "macOS (Intel)";
    if (key == "darwin-arm64") return "macOS (Apple Silicon)";
    return nullptr;
}

}  // namespace

bool runtime_libraries_present() { return true; }

CapabilityReport capability_report(std::string platform_key, std::uint64_t total_ram_mb, std::uint64_t cpu_count,
                                   std::uint64_t free_disk_mb, bool runtime_libraries) {
    using types::ai::Requirement;
    CapabilityReport r;
    // Points at a string literal or is null, so it stays valid after platform_key is moved from
    // below; null marks an unsupported system from here on.
    const char* os = os_text(platform_key);
    r.requirements.push_back(Requirement{"Operating system", "Linux 64-bit, Windows 64-bit, or macOS",
                                         os ? os : fmt::format("Not supported ({})", platform_key), os != nullptr,
                                         std::nullopt});

    Requirement memory{"Memory", fmt::format("{} GB or more", gb(kLeastRamMb)), fmt::format("{} GB", gb(total_ram_mb)),
                       total_ram_mb >= kLeastRamMb, std::nullopt};
    // Warns only from 2200 to 5999 MB; below that the line is unmet and carries no warning. The
    // limit of 6000 is 5.86 GB, printed as "6".
    if (total_ram_mb >= kLeastRamMb && total_ram_mb < kComfortableRamMb) {
        memory.warning = fmt::format("The assistant will work, but answers will be slower. {:.0f} GB or more is comfortable.",
                                     static_cast<double>(kComfortableRamMb) / 1024.0);
    }
    r.requirements.push_back(std::move(memory));

    // Zero stands for a figure that could not be read. It counts as met, so a failed measurement
    // is not reported as a full disk.
    r.requirements.push_back(Requirement{"Free disk space", fmt::format("{} GB", gb(kLeastDiskMb)),
                                         free_disk_mb == 0 ? "Could not be checked" : fmt::format("{} GB", gb(free_disk_mb)),
                                         free_disk_mb == 0 || free_disk_mb >= kLeastDiskMb, std::nullopt});

    Requirement cores{"Processor", fmt::format("{} cores or more", kLeastCores), fmt::format("{} cores", cpu_count),
                      cpu_count >= kLeastCores, std::nullopt};
    // There is no lower bound here, so a single core gets this warning as well as an unmet line.
    if (cpu_count <= kFewCores) {
        cores.warning = "Fewer cores means slower answers - the assistant does all its thinking on this computer.";
    }
    r.requirements.push_back(std::move(cores));

    // The line is marked met and leaves the verdict alone; only its warning tells the user to act.
    if (!runtime_libraries) {
        r.requirements.push_back(Requirement{
            "Visual C++ Runtime", "Microsoft Visual C++ Redistributable (x64)", "Not found", true,
            "The assistant needs the Microsoft Visual C++ Redistributable (x64) to start. Ask whoever looks after this "
            "computer to install it."});
    }

    // The first failing test supplies the only reason: an unsupported system with 1000 MB is told
    // about the system, not the memory.
    if (!os) {
        r.reason = "The AI assistant runs on Linux, Windows and macOS only.";
    } else if (total_ram_mb < kLeastRamMb) {
        r.reason = fmt::format("The assistant needs at least {} GB of memory. This computer has {} GB.", gb(kLeastRamMb),
                               gb(total_ram_mb));
    } else if (cpu_count < kLeastCores) {
        r.reason = fmt::format("The assistant needs at least {} processor cores.", kLeastCores);
    }
    // Derived from the reason, so any new ground for refusal must set one.
    r.supported = !r.reason.has_value();
    r.platform_key = std::move(platform_key);
    r.cpu_count = cpu_count;
    r.total_ram_mb = total_ram_mb;
    r.free_disk_mb = free_disk_mb;
    r.sizing = server_sizing(total_ram_mb, cpu_count);
    return r;
}

}  // namespace velquor::ai_backend
