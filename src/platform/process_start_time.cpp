#include "platform/process_start_time.hpp"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "platform/keeper/shared/proc_stat.hpp"
#include "platform/proc_file.hpp"
#include "util/large_string.hpp"

namespace velquor::platform {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

nanoseconds as_duration(const timespec& t) { return std::chrono::seconds(t.tv_sec) + nanoseconds(t.tv_nsec); }

// The wall-clock time of boot to the nanosecond: the real-time clock less the
// time since boot, counted as the start ticks are (suspended time included).
// /proc/stat's btime is whole seconds, up to one too early, and a file a
// killed run wrote just before this start would look newer than it.
std::optional<system_clock::time_point> boot_time() {
    timespec real{}, since_boot{};
    if (::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0)
        return std::nullopt;
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(as_duration(real) - as_duration(since_boot)));
}

std::optional<unsigned long long> start_ticks() {
    // Whole: the command name may hold a line break.
    const WholeFile stat = read_proc_file("/proc/self/stat");
    if (stat.error != 0) return std::nullopt;
    return proc_stat_start_ticks(string_copy_of(stat.bytes));
}

std::chrono::system_clock::time_point compute() {
    const auto boot = boot_time();
    const auto ticks = start_ticks();
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (!boot || !ticks || hz <= 0) return std::chrono::system_clock::now();
    return *boot +
           std::chrono::milliseconds(static_cast<long long>(*ticks * 1000 / static_cast<unsigned long long>(hz)));
}

}  // namespace

std::chrono::system_clock::time_point process_start_time() {
    static const std::chrono::system_clock::time_point start = compute();
    return start;
}

}  // namespace velquor::platform
