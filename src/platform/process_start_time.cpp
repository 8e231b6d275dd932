#include "platform/process_start_time.hpp"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/keeper/shared/proc_stat.hpp"
#include "platform/proc_file.hpp"
#include "util/large_string.hpp"
#include "util/whole_file.hpp"

namespace velquor::platform {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

nanoseconds as_duration(const timespec& t) { return std::chrono::seconds(t.tv_sec) + nanoseconds(t.tv_nsec); }

std::optional<std::uint64_t> start_ticks(pid_t pid) {
    const WholeFile stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.error != 0) return std::nullopt;
    return proc_stat_start_ticks(string_copy_of(stat.bytes));
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> process_started_at(pid_t pid) {
    // The boot's wall-clock time is the real-time clock less the time since
    // boot, counted as the start ticks are (suspended time included), not
    // /proc/stat's btime: that is whole seconds, up to one too early, and a
    // file a killed run wrote just before this start would look newer than it.
    timespec real{}, since_boot{};
    if (::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0)
        return std::nullopt;
    const auto ticks = start_ticks(pid);
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (!ticks || hz <= 0) return std::nullopt;
    return started_at(real, since_boot, *ticks, hz);
}

std::chrono::system_clock::time_point started_at(timespec real_now, timespec since_boot_now, std::uint64_t ticks,
                                                 long ticks_per_second) {
    const nanoseconds boot = as_duration(real_now) - as_duration(since_boot_now);
    const auto hz = static_cast<std::uint64_t>(ticks_per_second);
    const nanoseconds after_boot = std::chrono::seconds(static_cast<std::int64_t>(ticks / hz)) +
                                   nanoseconds(static_cast<std::int64_t>(ticks % hz * 1'000'000'000 / hz));
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(boot + after_boot));
}

std::chrono::system_clock::time_point process_start_time() {
    static const std::chrono::system_clock::time_point start =
        process_started_at(::getpid()).value_or(std::chrono::system_clock::now());
    return start;
}

}  // namespace velquor::platform
